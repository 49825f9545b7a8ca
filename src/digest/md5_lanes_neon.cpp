// SPDX-License-Identifier: Apache-2.0
// The lane transform in NEON, four lanes: every arm64 CPU has it. A bit
// select does F and G in one instruction, or-not the inner part of I, and
// shift-right-and-insert completes each rotation.
#include "digest/md5_lanes_kernels.h"

#if defined(DAZORID32_MD5_LANES_NEON)

#include <arm_neon.h>

#include <openssl/crypto.h>

#include "digest/md5_steps.h"

namespace dazorid32::detail {
namespace {

// Four rows of four words in, word w of every row in row w out.
inline void transpose4(uint32x4_t (&r)[4]) {
    const uint32x4_t t0 = vtrn1q_u32(r[0], r[1]);
    const uint32x4_t t1 = vtrn2q_u32(r[0], r[1]);
    const uint32x4_t t2 = vtrn1q_u32(r[2], r[3]);
    const uint32x4_t t3 = vtrn2q_u32(r[2], r[3]);
    r[0] = vreinterpretq_u32_u64(vtrn1q_u64(vreinterpretq_u64_u32(t0), vreinterpretq_u64_u32(t2)));
    r[1] = vreinterpretq_u32_u64(vtrn1q_u64(vreinterpretq_u64_u32(t1), vreinterpretq_u64_u32(t3)));
    r[2] = vreinterpretq_u32_u64(vtrn2q_u64(vreinterpretq_u64_u32(t0), vreinterpretq_u64_u32(t2)));
    r[3] = vreinterpretq_u32_u64(vtrn2q_u64(vreinterpretq_u64_u32(t1), vreinterpretq_u64_u32(t3)));
}

}  // namespace

void md5_lanes_neon(Md5LaneStates &states, Md5Blocks blocks) {
    uint32x4_t m[16];
    for (int g = 0; g < 4; ++g) {
        uint32x4_t rows[4];
        for (int l = 0; l < 4; ++l) {
            rows[l] = vreinterpretq_u32_u8(vld1q_u8(blocks[l] + 16 * g));
        }
        transpose4(rows);
        for (int w = 0; w < 4; ++w) m[4 * g + w] = rows[w];
        wipe_lane_words(rows);
    }
    uint32x4_t a = vld1q_u32(states.word[0]);
    uint32x4_t b = vld1q_u32(states.word[1]);
    uint32x4_t c = vld1q_u32(states.word[2]);
    uint32x4_t d = vld1q_u32(states.word[3]);
    const uint32x4_t a0 = a, b0 = b, c0 = c, d0 = d;

#define DAZORID32_LANE_STEP(a, b, c, d, i, s, k, f)                                         \
    {                                                                                       \
        const uint32x4_t t = vaddq_u32(vaddq_u32(a, vaddq_u32(m[i], vdupq_n_u32(k))), (f)); \
        a = vaddq_u32(b, vsriq_n_u32(vshlq_n_u32(t, s), t, 32 - (s)));                      \
    }
#define DAZORID32_LANE_FF(a, b, c, d, i, s, k) DAZORID32_LANE_STEP(a, b, c, d, i, s, k, vbslq_u32(b, c, d))
#define DAZORID32_LANE_GG(a, b, c, d, i, s, k) DAZORID32_LANE_STEP(a, b, c, d, i, s, k, vbslq_u32(d, b, c))
#define DAZORID32_LANE_HH(a, b, c, d, i, s, k) \
    DAZORID32_LANE_STEP(a, b, c, d, i, s, k, veorq_u32(veorq_u32(b, c), d))
#define DAZORID32_LANE_II(a, b, c, d, i, s, k) \
    DAZORID32_LANE_STEP(a, b, c, d, i, s, k, veorq_u32(c, vornq_u32(b, d)))
    DAZORID32_MD5_STEPS(DAZORID32_LANE_FF, DAZORID32_LANE_GG, DAZORID32_LANE_HH, DAZORID32_LANE_II)
#undef DAZORID32_LANE_FF
#undef DAZORID32_LANE_GG
#undef DAZORID32_LANE_HH
#undef DAZORID32_LANE_II
#undef DAZORID32_LANE_STEP

    vst1q_u32(states.word[0], vaddq_u32(a, a0));
    vst1q_u32(states.word[1], vaddq_u32(b, b0));
    vst1q_u32(states.word[2], vaddq_u32(c, c0));
    vst1q_u32(states.word[3], vaddq_u32(d, d0));
    wipe_lane_words(m);
}

}  // namespace dazorid32::detail

#endif
