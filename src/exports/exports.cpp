// SPDX-License-Identifier: Apache-2.0
// The twelve C exports: each converts between the C conventions of
// dazorid32.h and the core in dazorid32::detail, and does nothing else.
// Nothing is thrown across this boundary and nothing is kept between calls.
#include "dazorid32.h"

#include "des/keys.h"

namespace detail = dazorid32::detail;

extern "C" {

DAZORID32_API int32_t des_random_key(DES_cblock *key) {
    return detail::random_key(*key) ? 1 : 0;
}

DAZORID32_API int32_t des_set_key_checked(const_DES_cblock *key, DES_key_schedule *schedule) {
    return DES_set_key_checked(key, schedule);
}

DAZORID32_API int32_t DESede_set_key(DESede_key_schedule *keys, const_DES_cblock *key1,
                                     const_DES_cblock *key2, const_DES_cblock *key3) {
    // Stops at the first refused key, so the fields behind it stay as they were.
    if (DES_set_key_checked(key1, &keys->K1) < 0) return 0;
    if (DES_set_key_checked(key2, &keys->K2) < 0) return 0;
    return DES_set_key_checked(key3, &keys->K3) < 0 ? 0 : 1;
}

}  // extern "C"
