// SPDX-License-Identifier: Apache-2.0
// Triple-DES key records from raw key bytes, with the verdict on each key.
#ifndef DAZORID32_DES_KEYS_H
#define DAZORID32_DES_KEYS_H

#include <cstddef>
#include <cstdint>

#include "dazorid32.h"

namespace dazorid32::detail {

inline constexpr std::size_t kKeyBlockBytes = 24;

// Three raw DES keys, K1 K2 K3, as the key file stores them.
struct KeyBlock {
    DES_cblock key[3];
};
static_assert(sizeof(KeyBlock) == kKeyBlockBytes);

// The verdict on each key of a block, as des_set_key_checked gives it: 0
// loaded, -1 a byte lacks odd parity, -2 a weak or semi-weak key.
struct KeyLoad {
    int32_t code[3] = {-1, -1, -1};
    bool all_loaded() const { return code[0] == 0 && code[1] == 0 && code[2] == 0; }
};

// random_key draws one DES key of odd parity that is none of the weak and
// semi-weak keys; false when the random source fails (|key| is then no key).
bool random_key(DES_cblock &key);

// load_key_block expands every key of |block| into |keys| (a refused key
// leaves its schedule as it was) and says how each fared.
KeyLoad load_key_block(const KeyBlock &block, DESede_key_schedule &keys);

// make_key_block fills |block| with three fresh keys; false (and |block|
// wiped) when the random source fails.
bool make_key_block(KeyBlock &block);

// Whether K1 = K2 or K2 = K3: the record then computes single DES.
bool is_degenerate(const KeyBlock &block);

}  // namespace dazorid32::detail

#endif
