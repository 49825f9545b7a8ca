// SPDX-License-Identifier: Apache-2.0
// Single DES keys and the three-key record.
#include "dazorid32.h"

#include <openssl/rand.h>

extern "C" {

DAZORID32_API int32_t des_random_key(DES_cblock *key) {
    // Parity is set before the weak-key test: the weak keys are listed in
    // odd-parity form, and a draw such as eight zero bytes only becomes weak
    // (01 01 .. 01) once its parity bits are fixed.
    do {
        if (RAND_bytes(*key, sizeof(DES_cblock)) != 1) {
            return 0;
        }
        DES_set_odd_parity(key);
    } while (DES_is_weak_key(key));
    return 1;
}

DAZORID32_API int32_t des_set_key_checked(const_DES_cblock *key,
                                          DES_key_schedule *schedule) {
    // OpenSSL checks parity before weakness and writes the schedule only for
    // an accepted key, which is exactly the contract of this export.
    return DES_set_key_checked(key, schedule);
}

DAZORID32_API int32_t DESede_set_key(DESede_key_schedule *keys,
                                     const_DES_cblock *key1,
                                     const_DES_cblock *key2,
                                     const_DES_cblock *key3) {
    if (des_set_key_checked(key1, &keys->K1) < 0) return 0;
    if (des_set_key_checked(key2, &keys->K2) < 0) return 0;
    return des_set_key_checked(key3, &keys->K3) < 0 ? 0 : 1;
}

}  // extern "C"
