// SPDX-License-Identifier: Apache-2.0
// MD5 of several messages at once, one message per vector lane.
//
// MD5 is one chain of dependent steps, so a single message cannot use more
// than one ALU at a time. Independent messages can: a vector register holds
// the same state word of 4, 8 or 16 messages, and one instruction advances
// them all; several such vectors side by side keep the units busy while
// each waits on its previous step. Md5Lanes keeps up to kMd5MostLanes
// messages going, each fed in pieces of any size, and runs whole blocks of
// all of them together.
#ifndef DAZORID32_DIGEST_MD5_LANES_H
#define DAZORID32_DIGEST_MD5_LANES_H

#include <cstddef>
#include <cstdint>

#include "digest/md5.h"

namespace dazorid32::detail {

inline constexpr unsigned kMd5MostLanes = 64;

// The versions of the lane transform. Portable is plain C++ (8 lanes) and
// runs everywhere; the others need their instructions in the CPU and in the
// build.
enum class Md5LaneKind { Portable, Avx2, Avx512, Neon };
inline constexpr Md5LaneKind kMd5LaneKinds[] = {Md5LaneKind::Portable, Md5LaneKind::Avx2,
                                                Md5LaneKind::Avx512, Md5LaneKind::Neon};

// md5_lane_width gives the number of lanes of |kind|: 8, 16 (two vectors
// of 8), 64 (four vectors of 16), 8 (two vectors of 4).
unsigned md5_lane_width(Md5LaneKind kind);
// md5_lane_name gives the name of |kind| for messages and benchmarks.
const char *md5_lane_name(Md5LaneKind kind);
// md5_lane_unavailable gives nullptr when this build and CPU run |kind|,
// otherwise the reason why not.
const char *md5_lane_unavailable(Md5LaneKind kind);
// md5_lane_best gives the widest kind that this build and CPU run.
Md5LaneKind md5_lane_best();

// The states of the chains, word by word: word[0][lane] is A of |lane|.
struct Md5LaneStates {
    alignas(64) std::uint32_t word[4][kMd5MostLanes];
};

// md5_lanes_transform advances the first |lanes| chains of |states| (at
// most md5_lane_width(kind); a version may advance more, up to its width),
// lane l by blocks[l] (any alignment). |kind| must be available.
void md5_lanes_transform(Md5LaneKind kind, Md5LaneStates &states,
                         const unsigned char *const (&blocks)[kMd5MostLanes],
                         unsigned lanes = kMd5MostLanes);

// Md5Lanes is a set of lanes, each of which digests one message at a time.
// A lane goes Idle -> (start) Hungry -> (give) Busy -> ... -> (end) Busy ->
// Done -> (take) Idle; run() moves the Busy lanes on until one of them has
// no whole block left, and then it is Hungry again (its input used up) or
// Done (its message ended). Everything it held of the messages is wiped when
// a digest is taken and when it goes away.
class Md5Lanes {
public:
    enum class Lane { Idle, Hungry, Busy, Done };

    explicit Md5Lanes(Md5LaneKind kind = md5_lane_best());
    ~Md5Lanes();
    Md5Lanes(const Md5Lanes &) = delete;
    Md5Lanes &operator=(const Md5Lanes &) = delete;

    Md5LaneKind kind() const { return kind_; }
    unsigned lanes() const { return width_; }
    Lane state(unsigned lane) const { return lanes_[lane].state; }

    // start begins a message on an Idle lane.
    void start(unsigned lane);
    // give hands a Hungry lane the next |size| bytes of its message. They
    // are read where they lie, and must stay there until the lane is no
    // longer Busy.
    void give(unsigned lane, const unsigned char *data, std::size_t size);
    // end closes the message of a Hungry lane; its last blocks go through
    // the following runs.
    void end(unsigned lane);
    // run transforms one block of every Busy lane at a time, for as long as
    // each of them has one; it returns at once when no lane is Busy.
    void run();
    // take writes the digest of a Done lane, which becomes Idle.
    void take(unsigned lane, unsigned char (&digest)[kMd5Bytes]);
    // drop gives up the message of a lane in any state; it becomes Idle.
    void drop(unsigned lane);

private:
    struct LaneData {
        Lane state = Lane::Idle;
        bool ending = false;
        const unsigned char *data = nullptr;
        std::size_t size = 0;
        std::uint64_t length = 0;      // bytes of the message so far
        unsigned char tail[128] = {};  // a partial block; at the end, the padding
        std::size_t tail_used = 0;     // bytes in tail
        std::size_t tail_at = 0;       // once ending: the next block of tail
    };
    const unsigned char *next_block(LaneData &lane);
    static std::size_t blocks_from(const LaneData &lane, const unsigned char *block);
    static void used_blocks(LaneData &lane, std::size_t count);

    Md5LaneKind kind_;
    unsigned width_;
    Md5LaneStates states_{};
    LaneData lanes_[kMd5MostLanes];
};

}  // namespace dazorid32::detail

#endif
