// SPDX-License-Identifier: Apache-2.0
// MD5 of several messages at once: the choice of a lane transform, and the
// lanes' bookkeeping around it (pieces, partial blocks, padding), which is
// that of the single-message context in md5.cpp, once per lane.
#include "digest/md5_lanes.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "digest/md5_lanes_kernels.h"

namespace dazorid32::detail {
namespace {

constexpr std::uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// What an idle lane transforms beside the others; its state is never read.
constexpr unsigned char kIdleBlock[64] = {};

}  // namespace

unsigned md5_lane_width(Md5LaneKind kind) {
    switch (kind) {
    case Md5LaneKind::Avx2: return 16;
    case Md5LaneKind::Avx512: return 64;
    case Md5LaneKind::Portable:
    case Md5LaneKind::Neon: break;
    }
    return 8;
}

const char *md5_lane_name(Md5LaneKind kind) {
    switch (kind) {
    case Md5LaneKind::Portable: return "portable";
    case Md5LaneKind::Avx2: return "AVX2";
    case Md5LaneKind::Avx512: return "AVX-512";
    case Md5LaneKind::Neon: return "NEON";
    }
    return "?";
}

const char *md5_lane_unavailable(Md5LaneKind kind) {
    switch (kind) {
    case Md5LaneKind::Portable: return nullptr;
    case Md5LaneKind::Avx2:
#if defined(DAZORID32_MD5_LANES_X86)
        return __builtin_cpu_supports("avx2") ? nullptr : "this CPU has no AVX2";
#else
        return "built without the AVX2 version (x86-64 only, not Windows)";
#endif
    case Md5LaneKind::Avx512:
#if defined(DAZORID32_MD5_LANES_X86)
        return __builtin_cpu_supports("avx512f") ? nullptr : "this CPU has no AVX-512F";
#else
        return "built without the AVX-512 version (x86-64 only, not Windows)";
#endif
    case Md5LaneKind::Neon:
#if defined(DAZORID32_MD5_LANES_NEON)
        return nullptr;
#else
        return "built without the NEON version (arm64 only)";
#endif
    }
    return "unknown version";
}

Md5LaneKind md5_lane_best() {
    for (const Md5LaneKind kind : {Md5LaneKind::Avx512, Md5LaneKind::Avx2, Md5LaneKind::Neon}) {
        if (md5_lane_unavailable(kind) == nullptr) return kind;
    }
    return Md5LaneKind::Portable;
}

void md5_lanes_transform(Md5LaneKind kind, Md5LaneStates &states, Md5Blocks blocks,
                         [[maybe_unused]] unsigned lanes) {
    switch (kind) {
#if defined(DAZORID32_MD5_LANES_X86)
    case Md5LaneKind::Avx2: md5_lanes_avx2(states, blocks); return;
    case Md5LaneKind::Avx512: md5_lanes_avx512(states, blocks, lanes); return;
#endif
#if defined(DAZORID32_MD5_LANES_NEON)
    case Md5LaneKind::Neon: md5_lanes_neon(states, blocks); return;
#endif
    default: md5_lanes_portable(states, blocks); return;
    }
}

Md5Lanes::Md5Lanes(Md5LaneKind kind)
    : kind_(md5_lane_unavailable(kind) == nullptr ? kind : Md5LaneKind::Portable),
      width_(md5_lane_width(kind_)) {}

Md5Lanes::~Md5Lanes() {
    OPENSSL_cleanse(&states_, sizeof states_);
    OPENSSL_cleanse(lanes_, sizeof lanes_);
}

void Md5Lanes::start(unsigned lane) {
    for (unsigned w = 0; w < 4; ++w) states_.word[w][lane] = kInitial[w];
    LaneData &data = lanes_[lane];
    data = LaneData{};
    data.state = Lane::Hungry;
}

void Md5Lanes::give(unsigned lane, const unsigned char *data, std::size_t size) {
    LaneData &l = lanes_[lane];
    l.data = data;
    l.size = size;
    l.length += size;
    l.state = Lane::Busy;
}

void Md5Lanes::end(unsigned lane) {
    LaneData &l = lanes_[lane];
    // The partial block, 0x80, zeros up to 8 bytes short of a block end, and
    // the length in bits, least significant byte first.
    const std::size_t padded = l.tail_used < 56 ? 64 : 128;
    std::memset(l.tail + l.tail_used, 0, padded - l.tail_used);
    l.tail[l.tail_used] = 0x80;
    const std::uint64_t bits = l.length << 3;
    for (unsigned i = 0; i < 8; ++i) {
        l.tail[padded - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    l.tail_used = padded;
    l.tail_at = 0;
    l.ending = true;
    l.data = nullptr;
    l.size = 0;
    l.state = Lane::Busy;
}

// The lane's next whole block, or nullptr when it has none: a lane whose
// piece ends inside a block keeps those bytes in tail, ahead of the next.
const unsigned char *Md5Lanes::next_block(LaneData &l) {
    if (l.ending) return l.tail_at < l.tail_used ? l.tail + l.tail_at : nullptr;
    if (l.tail_used > 0) {
        const std::size_t take = std::min(64 - l.tail_used, l.size);
        std::memcpy(l.tail + l.tail_used, l.data, take);
        l.tail_used += take;
        l.data += take;
        l.size -= take;
        return l.tail_used == 64 ? l.tail : nullptr;
    }
    if (l.size >= 64) return l.data;
    if (l.size > 0) std::memcpy(l.tail, l.data, l.size);
    l.tail_used = l.size;
    l.data += l.size;
    l.size = 0;
    return nullptr;
}

// How many whole blocks lie one after another from |block|, the lane's
// next: the rest of its piece, or of its padding, or the one in tail.
std::size_t Md5Lanes::blocks_from(const LaneData &l, const unsigned char *block) {
    if (l.ending) return (l.tail_used - l.tail_at) / 64;
    return block == l.tail ? 1 : l.size / 64;
}

void Md5Lanes::used_blocks(LaneData &l, std::size_t count) {
    if (l.ending) {
        l.tail_at += 64 * count;
    } else if (l.tail_used == 64) {
        l.tail_used = 0;
    } else {
        l.data += 64 * count;
        l.size -= 64 * count;
    }
}

void Md5Lanes::run() {
    const unsigned char *blocks[kMd5MostLanes];
    std::size_t steps[kMd5MostLanes];
    for (;;) {
        bool any = false, stop = false;
        std::size_t count = SIZE_MAX;
        unsigned busy = 0;  // the lanes up to the last Busy one
        for (unsigned i = 0; i < width_; ++i) {
            LaneData &l = lanes_[i];
            blocks[i] = kIdleBlock;
            steps[i] = 0;
            if (l.state != Lane::Busy) continue;
            const unsigned char *block = next_block(l);
            if (block == nullptr) {
                l.state = l.ending ? Lane::Done : Lane::Hungry;
                stop = true;
            } else {
                blocks[i] = block;
                steps[i] = 64;
                count = std::min(count, blocks_from(l, block));
                busy = i + 1;
                any = true;
            }
        }
        if (stop || !any) return;
        // As many blocks as every Busy lane has in a row, with no look at
        // the lanes in between.
        for (std::size_t n = 0; n < count; ++n) {
            md5_lanes_transform(kind_, states_, blocks, busy);
            for (unsigned i = 0; i < width_; ++i) blocks[i] += steps[i];
        }
        for (unsigned i = 0; i < width_; ++i) {
            if (lanes_[i].state == Lane::Busy) used_blocks(lanes_[i], count);
        }
    }
}

void Md5Lanes::take(unsigned lane, unsigned char (&digest)[kMd5Bytes]) {
    for (unsigned w = 0; w < 4; ++w) {
        const std::uint32_t word = states_.word[w][lane];
        for (unsigned i = 0; i < 4; ++i)
            digest[4 * w + i] = static_cast<unsigned char>(word >> (8 * i));
    }
    drop(lane);
}

void Md5Lanes::drop(unsigned lane) {
    for (unsigned w = 0; w < 4; ++w) states_.word[w][lane] = 0;
    OPENSSL_cleanse(&lanes_[lane], sizeof lanes_[lane]);
    lanes_[lane] = LaneData{};
}

}  // namespace dazorid32::detail
