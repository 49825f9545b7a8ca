// SPDX-License-Identifier: Apache-2.0
// The lane transform in plain C++, eight lanes: the loops over the lanes are
// what a compiler turns into vector code for the baseline of its target, and
// where it does not, eight independent chains still keep more ALUs busy than
// one.
#include <bit>
#include <cstdint>

#include <openssl/crypto.h>

#include "digest/md5_lanes_kernels.h"
#include "digest/md5_steps.h"

namespace dazorid32::detail {
namespace {

constexpr unsigned kWidth = 8;

// Little-endian words read a byte at a time: any alignment, any byte order.
std::uint32_t word_at(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void md5_lanes_portable(Md5LaneStates &states, Md5Blocks blocks) {
    std::uint32_t x[16][kWidth];
    for (unsigned l = 0; l < kWidth; ++l) {
        for (unsigned i = 0; i < 16; ++i) x[i][l] = word_at(blocks[l] + 4 * i);
    }
    std::uint32_t a[kWidth], b[kWidth], c[kWidth], d[kWidth];
    for (unsigned l = 0; l < kWidth; ++l) {
        a[l] = states.word[0][l];
        b[l] = states.word[1][l];
        c[l] = states.word[2][l];
        d[l] = states.word[3][l];
    }

#define DAZORID32_LANE_STEP(a, b, c, d, i, s, k, f)           \
    for (unsigned l = 0; l < kWidth; ++l) {                   \
        const std::uint32_t bl = b[l], cl = c[l], dl = d[l];  \
        a[l] = bl + std::rotl(a[l] + x[i][l] + (k) + (f), s); \
    }
    DAZORID32_MD5_STEPS(DAZORID32_LANE_STEP, dl ^ (bl & (cl ^ dl)), (bl & dl) | (cl & ~dl),
                        bl ^ cl ^ dl, cl ^ (bl | ~dl))

    for (unsigned l = 0; l < kWidth; ++l) {
        states.word[0][l] += a[l];
        states.word[1][l] += b[l];
        states.word[2][l] += c[l];
        states.word[3][l] += d[l];
    }
    wipe_lane_words(x);
}

}  // namespace dazorid32::detail
