// SPDX-License-Identifier: Apache-2.0
// Triple-DES CBC over segments of a message, and the digit padding: p bytes
// of the ASCII digit p, 1 <= p <= 8, so every ciphertext is one to eight
// bytes longer than its plaintext and a whole number of blocks.
#include "des/cbc.h"

#include <climits>
#include <cstring>

namespace dazorid32::detail {

void ede3_cbc_segment(const DESede_key_schedule &keys, const unsigned char *in, unsigned char *out,
                      std::size_t length, DES_cblock &chain, int direction) {
    // OpenSSL only reads the schedules, although its prototype does not say
    // so, and hands the last ciphertext block back in |chain| in either
    // direction. Its length is a long, 32 bits on Windows: a longer segment
    // goes in parts, each chained from the one before.
    auto &k = const_cast<DESede_key_schedule &>(keys);
    constexpr std::size_t kPart = std::size_t{1} << 30;
    while (length > 0) {
        const std::size_t part = length < kPart ? length : kPart;
        DES_ede3_cbc_encrypt(in, out, static_cast<long>(part), &k.K1, &k.K2, &k.K3, &chain,
                             direction);
        in += part;
        out += part;
        length -= part;
    }
}

std::size_t pad_tail(unsigned char *tail, std::size_t tail_length) {
    const std::size_t pad = static_cast<std::size_t>(kDesBlock) - tail_length;
    std::memset(tail + tail_length, '0' + static_cast<int>(pad), pad);
    return static_cast<std::size_t>(kDesBlock);
}

int pad_count(unsigned char last) {
    // A byte outside '1'..'8' means wrong keys or damaged data.
    const int pad = last - '0';
    return pad >= 1 && pad <= kDesBlock ? pad : -1;
}

int unpad_tail(unsigned char *block) {
    const int pad = pad_count(block[kDesBlock - 1]);
    if (pad < 0) return -1;
    std::memset(block + kDesBlock - pad, 0, static_cast<std::size_t>(pad));
    return kDesBlock - pad;
}

}  // namespace dazorid32::detail
