// SPDX-License-Identifier: Apache-2.0
// Single DES keys and the three-key record.
#include "des/keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace dazorid32::detail {

bool random_key(DES_cblock &key) {
    // Parity is set before the weak-key test: the weak keys are listed in
    // odd-parity form, and a draw such as eight zero bytes only becomes weak
    // (01 01 .. 01) once its parity bits are fixed.
    do {
        if (RAND_bytes(key, sizeof(DES_cblock)) != 1) {
            return false;
        }
        DES_set_odd_parity(&key);
    } while (DES_is_weak_key(&key));
    return true;
}

KeyLoad load_key_block(const KeyBlock &block, DESede_key_schedule &keys) {
    // OpenSSL checks parity before weakness and writes the schedule only for
    // an accepted key, which is the verdict KeyLoad carries. Its
    // const_DES_cblock is not const (a relic of old compilers), but the key
    // is only read.
    DES_key_schedule *fields[3] = {&keys.K1, &keys.K2, &keys.K3};
    KeyLoad load;
    for (int i = 0; i < 3; ++i) {
        load.code[i] = DES_set_key_checked(const_cast<DES_cblock *>(&block.key[i]), fields[i]);
    }
    return load;
}

bool make_key_block(KeyBlock &block) {
    for (DES_cblock &key : block.key) {
        if (!random_key(key)) {
            // Bytes of a failed draw may be predictable: none is handed out.
            OPENSSL_cleanse(&block, sizeof block);
            return false;
        }
    }
    return true;
}

bool is_degenerate(const KeyBlock &block) {
    return CRYPTO_memcmp(block.key[0], block.key[1], sizeof(DES_cblock)) == 0 ||
           CRYPTO_memcmp(block.key[1], block.key[2], sizeof(DES_cblock)) == 0;
}

}  // namespace dazorid32::detail
