// SPDX-License-Identifier: Apache-2.0
// The lane transform in AVX2 (two vectors of 8 lanes) and AVX-512 (four
// vectors of 16 lanes). Both are compiled for their instructions by target
// attributes, beside baseline code, and only called when the CPU has them.
//
// A block of each lane is loaded as it lies and transposed once, so that
// vector w holds message word w of every lane. AVX-512 does each rotation in
// one instruction (vprold) and each round function in one (vpternlogd, whose
// immediate is the function's truth table over b, c and d).
#include "digest/md5_lanes_kernels.h"

#if defined(DAZORID32_MD5_LANES_X86)

// GCC 12 warns inside its own header that the undefined source operand of
// _mm512_rol_epi32 is uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <openssl/crypto.h>

#include "digest/md5_steps.h"

namespace dazorid32::detail {
namespace {

__attribute__((target("avx2"))) inline void transpose8(__m256i (&r)[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Loads the blocks of 8 lanes and transposes them: m[w] holds word w of
// every lane.
__attribute__((target("avx2"))) inline void load8(__m256i (&m)[16],
                                                  const unsigned char *const *blocks) {
    __m256i low[8], high[8];
    for (int l = 0; l < 8; ++l) {
        low[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(blocks[l]));
        high[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(blocks[l] + 32));
    }
    transpose8(low);
    transpose8(high);
    for (int w = 0; w < 8; ++w) {
        m[w] = low[w];
        m[w + 8] = high[w];
    }
    wipe_lane_words(low);
    wipe_lane_words(high);
}

}  // namespace

// Two groups of 8 lanes side by side, as in the AVX-512 version below.
__attribute__((target("avx2"))) void md5_lanes_avx2(Md5LaneStates &states, Md5Blocks blocks) {
    __m256i m_0[16], m_1[16];
    load8(m_0, blocks);
    load8(m_1, blocks + 8);
    const __m256i ones = _mm256_set1_epi32(-1);
    __m256i *const words[4] = {
        reinterpret_cast<__m256i *>(states.word[0]), reinterpret_cast<__m256i *>(states.word[1]),
        reinterpret_cast<__m256i *>(states.word[2]), reinterpret_cast<__m256i *>(states.word[3])};
    __m256i a_0 = _mm256_load_si256(words[0]), a_1 = _mm256_load_si256(words[0] + 1);
    __m256i b_0 = _mm256_load_si256(words[1]), b_1 = _mm256_load_si256(words[1] + 1);
    __m256i c_0 = _mm256_load_si256(words[2]), c_1 = _mm256_load_si256(words[2] + 1);
    __m256i d_0 = _mm256_load_si256(words[3]), d_1 = _mm256_load_si256(words[3] + 1);

#define DAZORID32_LANE_F(b, c, d) _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))
#define DAZORID32_LANE_G(b, c, d) _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c))
#define DAZORID32_LANE_H(b, c, d) _mm256_xor_si256(_mm256_xor_si256(b, c), d)
#define DAZORID32_LANE_I(b, c, d) _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)))
    // The sum that does not wait for b goes first.
#define DAZORID32_LANE_GROUP(a, b, c, d, mk, s, f)                                        \
    {                                                                                     \
        const __m256i t = _mm256_add_epi32(_mm256_add_epi32(a, mk), f(b, c, d));          \
        a = _mm256_add_epi32(                                                             \
            b, _mm256_or_si256(_mm256_slli_epi32(t, s), _mm256_srli_epi32(t, 32 - (s)))); \
    }
#define DAZORID32_LANE_STEP(a, b, c, d, i, s, k, f)                                                \
    {                                                                                              \
        const __m256i constant = _mm256_set1_epi32(static_cast<int>(k));                           \
        DAZORID32_LANE_GROUP(a##_0, b##_0, c##_0, d##_0, _mm256_add_epi32(m_0[i], constant), s, f) \
        DAZORID32_LANE_GROUP(a##_1, b##_1, c##_1, d##_1, _mm256_add_epi32(m_1[i], constant), s, f) \
    }
    DAZORID32_MD5_STEPS(DAZORID32_LANE_STEP, DAZORID32_LANE_F, DAZORID32_LANE_G, DAZORID32_LANE_H,
                        DAZORID32_LANE_I)
#undef DAZORID32_LANE_STEP
#undef DAZORID32_LANE_GROUP
#undef DAZORID32_LANE_F
#undef DAZORID32_LANE_G
#undef DAZORID32_LANE_H
#undef DAZORID32_LANE_I

    const __m256i ends_0[4] = {a_0, b_0, c_0, d_0}, ends_1[4] = {a_1, b_1, c_1, d_1};
    for (int w = 0; w < 4; ++w) {
        _mm256_store_si256(words[w], _mm256_add_epi32(_mm256_load_si256(words[w]), ends_0[w]));
        _mm256_store_si256(words[w] + 1,
                           _mm256_add_epi32(_mm256_load_si256(words[w] + 1), ends_1[w]));
    }
    wipe_lane_words(m_0);
    wipe_lane_words(m_1);
}

namespace {

// Loads the blocks of 16 lanes and transposes them: m[w] holds word w of
// every lane. Unpacking pairs of rows by words, then by pairs of words,
// leaves r[4k + j] with word 4q + j of rows 4k to 4k + 3 in its 128-bit lane
// q; two rounds of moving whole 128-bit lanes gather each word's four
// pieces. Every instruction takes two sources and writes a third register,
// so nothing is copied first.
__attribute__((target("avx512f"))) inline void load16(__m512i (&m)[16],
                                                      const unsigned char *const *blocks) {
    __m512i r[16], t[16];
    for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(blocks[l]);
    for (int k = 0; k < 16; k += 2) {
        t[k] = _mm512_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm512_unpackhi_epi32(r[k], r[k + 1]);
    }
    for (int k = 0; k < 16; k += 4) {
        r[k] = _mm512_unpacklo_epi64(t[k], t[k + 2]);
        r[k + 1] = _mm512_unpackhi_epi64(t[k], t[k + 2]);
        r[k + 2] = _mm512_unpacklo_epi64(t[k + 1], t[k + 3]);
        r[k + 3] = _mm512_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    // 0x88 takes 128-bit lanes 0 and 2 of each source, 0xdd lanes 1 and 3.
    for (int j = 0; j < 4; ++j) {
        const __m512i even_ab = _mm512_shuffle_i32x4(r[j], r[4 + j], 0x88);
        const __m512i odd_ab = _mm512_shuffle_i32x4(r[j], r[4 + j], 0xdd);
        const __m512i even_cd = _mm512_shuffle_i32x4(r[8 + j], r[12 + j], 0x88);
        const __m512i odd_cd = _mm512_shuffle_i32x4(r[8 + j], r[12 + j], 0xdd);
        m[j] = _mm512_shuffle_i32x4(even_ab, even_cd, 0x88);
        m[8 + j] = _mm512_shuffle_i32x4(even_ab, even_cd, 0xdd);
        m[4 + j] = _mm512_shuffle_i32x4(odd_ab, odd_cd, 0x88);
        m[12 + j] = _mm512_shuffle_i32x4(odd_ab, odd_cd, 0xdd);
    }
}

}  // namespace

namespace {

// |Groups| groups of 16 lanes go step by step side by side. Each step of a
// group waits on the one before it through four instructions; on cores
// where those take two cycles each (about eight cycles a step, measured on
// an EPYC with AVX-512), it takes four groups to keep the vector units busy
// meanwhile. Fewer groups cost less when fewer lanes are busy.
template <unsigned Groups>
__attribute__((target("avx512f"))) void md5_lane_groups(Md5LaneStates &states, Md5Blocks blocks) {
    __m512i m[Groups][16];
    __m512i a[Groups], b[Groups], c[Groups], d[Groups];
    for (unsigned g = 0; g < Groups; ++g) {
        load16(m[g], blocks + 16 * g);
        a[g] = _mm512_load_si512(states.word[0] + 16 * g);
        b[g] = _mm512_load_si512(states.word[1] + 16 * g);
        c[g] = _mm512_load_si512(states.word[2] + 16 * g);
        d[g] = _mm512_load_si512(states.word[3] + 16 * g);
    }

    // Truth tables over (b, c, d) = (0xf0, 0xcc, 0xaa): F = b ? c : d is
    // 0xca, G = d ? b : c is 0xe4, H = b ^ c ^ d is 0x96, I = c ^ (b | ~d)
    // is 0x39.
#define DAZORID32_LANE_STEP(a, b, c, d, i, s, k, table)                                    \
    {                                                                                      \
        const __m512i constant = _mm512_set1_epi32(static_cast<int>(k));                   \
        _Pragma("GCC unroll 4") for (unsigned g = 0; g < Groups; ++g) {                    \
            const __m512i f = _mm512_ternarylogic_epi32(b[g], c[g], d[g], table);          \
            const __m512i t = _mm512_add_epi32(a[g], _mm512_add_epi32(m[g][i], constant)); \
            a[g] = _mm512_add_epi32(b[g], _mm512_rol_epi32(_mm512_add_epi32(t, f), s));    \
        }                                                                                  \
    }
    DAZORID32_MD5_STEPS(DAZORID32_LANE_STEP, 0xca, 0xe4, 0x96, 0x39)
#undef DAZORID32_LANE_STEP

    for (unsigned g = 0; g < Groups; ++g) {
        const __m512i ends[4] = {a[g], b[g], c[g], d[g]};
        for (int w = 0; w < 4; ++w) {
            auto *word = reinterpret_cast<__m512i *>(states.word[w] + 16 * g);
            _mm512_store_si512(word, _mm512_add_epi32(_mm512_load_si512(word), ends[w]));
        }
    }
    // Zeros from a vector register, a call's 4 KiB of words being too many
    // for the byte stores of wipe_lane_words to stay cheap.
    const __m512i zero = _mm512_setzero_si512();
    for (auto &group : m) {
        _Pragma("GCC unroll 16") for (auto &words : group) words = zero;
    }
    __asm__ __volatile__("" : : "m"(m));
}

}  // namespace

__attribute__((target("avx512f"))) void md5_lanes_avx512(Md5LaneStates &states, Md5Blocks blocks,
                                                         unsigned lanes) {
    switch ((lanes + 15) / 16) {
    case 0:
    case 1: md5_lane_groups<1>(states, blocks); return;
    case 2: md5_lane_groups<2>(states, blocks); return;
    case 3: md5_lane_groups<3>(states, blocks); return;
    default: md5_lane_groups<4>(states, blocks); return;
    }
}

}  // namespace dazorid32::detail

#endif
