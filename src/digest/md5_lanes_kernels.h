// SPDX-License-Identifier: Apache-2.0
// The versions of the lane transform, one file each; md5_lanes.cpp picks
// among those that the build has and the CPU runs.
#ifndef DAZORID32_DIGEST_MD5_LANES_KERNELS_H
#define DAZORID32_DIGEST_MD5_LANES_KERNELS_H

#include <cstddef>

#include <openssl/crypto.h>

#include "digest/md5_lanes.h"

// The x86 versions are compiled with target attributes beside baseline code
// and chosen by __builtin_cpu_supports, both GCC's and Clang's. Not on
// Windows: MinGW's GCC does not align the stack for spilled AVX registers in
// such functions.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define DAZORID32_MD5_LANES_X86 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#define DAZORID32_MD5_LANES_NEON 1
#endif

namespace dazorid32::detail {

using Md5Blocks = const unsigned char *const (&)[kMd5MostLanes];

void md5_lanes_portable(Md5LaneStates &states, Md5Blocks blocks);
#if defined(DAZORID32_MD5_LANES_X86)
void md5_lanes_avx2(Md5LaneStates &states, Md5Blocks blocks);
// Advances the first |lanes| chains, rounded up to a vector of 16.
void md5_lanes_avx512(Md5LaneStates &states, Md5Blocks blocks, unsigned lanes);
#endif
#if defined(DAZORID32_MD5_LANES_NEON)
void md5_lanes_neon(Md5LaneStates &states, Md5Blocks blocks);
#endif

// Keeps the stores that zero a local array of message words: an empty asm
// statement that claims to read it. Where there is no such statement, the
// words go through OPENSSL_cleanse.
template <typename T, std::size_t N>
inline void wipe_lane_words(T (&words)[N]) {
#if defined(__GNUC__)
    // Byte stores, which any target may widen; no vector type crosses into
    // code compiled without its instructions.
    auto *bytes = reinterpret_cast<unsigned char *>(words);
    for (std::size_t i = 0; i < sizeof words; ++i) bytes[i] = 0;
    __asm__ __volatile__("" : : "m"(words));
#else
    OPENSSL_cleanse(words, sizeof words);
#endif
}

}  // namespace dazorid32::detail

#endif
