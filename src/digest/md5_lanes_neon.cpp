// SPDX-License-Identifier: Apache-2.0
// The lane transform in NEON, two vectors of four lanes: every arm64 CPU
// has it. A bit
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

// Loads the blocks of 4 lanes: m[w] holds word w of every lane.
inline void load4(uint32x4_t (&m)[16], const unsigned char *const *blocks) {
    for (int g = 0; g < 4; ++g) {
        uint32x4_t rows[4];
        for (int l = 0; l < 4; ++l) {
            rows[l] = vreinterpretq_u32_u8(vld1q_u8(blocks[l] + 16 * g));
        }
        transpose4(rows);
        for (int w = 0; w < 4; ++w) m[4 * g + w] = rows[w];
        wipe_lane_words(rows);
    }
}

}  // namespace

// Two groups of 4 lanes side by side: each step of one group waits on the
// one before it, and the other group's step fills the wait.
void md5_lanes_neon(Md5LaneStates &states, Md5Blocks blocks) {
    uint32x4_t m_0[16], m_1[16];
    load4(m_0, blocks);
    load4(m_1, blocks + 4);
    uint32x4_t a_0 = vld1q_u32(states.word[0]), a_1 = vld1q_u32(states.word[0] + 4);
    uint32x4_t b_0 = vld1q_u32(states.word[1]), b_1 = vld1q_u32(states.word[1] + 4);
    uint32x4_t c_0 = vld1q_u32(states.word[2]), c_1 = vld1q_u32(states.word[2] + 4);
    uint32x4_t d_0 = vld1q_u32(states.word[3]), d_1 = vld1q_u32(states.word[3] + 4);

#define DAZORID32_LANE_F(b, c, d) vbslq_u32(b, c, d)
#define DAZORID32_LANE_G(b, c, d) vbslq_u32(d, b, c)
#define DAZORID32_LANE_H(b, c, d) veorq_u32(veorq_u32(b, c), d)
#define DAZORID32_LANE_I(b, c, d) veorq_u32(c, vornq_u32(b, d))
#define DAZORID32_LANE_GROUP(a, b, c, d, mk, s, f)                     \
    {                                                                  \
        const uint32x4_t t = vaddq_u32(vaddq_u32(a, mk), f(b, c, d));  \
        a = vaddq_u32(b, vsriq_n_u32(vshlq_n_u32(t, s), t, 32 - (s))); \
    }
#define DAZORID32_LANE_STEP(a, b, c, d, i, s, k, f)                                         \
    {                                                                                       \
        const uint32x4_t constant = vdupq_n_u32(k);                                         \
        DAZORID32_LANE_GROUP(a##_0, b##_0, c##_0, d##_0, vaddq_u32(m_0[i], constant), s, f) \
        DAZORID32_LANE_GROUP(a##_1, b##_1, c##_1, d##_1, vaddq_u32(m_1[i], constant), s, f) \
    }
    DAZORID32_MD5_STEPS(DAZORID32_LANE_STEP, DAZORID32_LANE_F, DAZORID32_LANE_G, DAZORID32_LANE_H,
                        DAZORID32_LANE_I)

    const uint32x4_t ends_0[4] = {a_0, b_0, c_0, d_0}, ends_1[4] = {a_1, b_1, c_1, d_1};
    for (int w = 0; w < 4; ++w) {
        vst1q_u32(states.word[w], vaddq_u32(vld1q_u32(states.word[w]), ends_0[w]));
        vst1q_u32(states.word[w] + 4, vaddq_u32(vld1q_u32(states.word[w] + 4), ends_1[w]));
    }
    wipe_lane_words(m_0);
    wipe_lane_words(m_1);
}

}  // namespace dazorid32::detail

#endif
