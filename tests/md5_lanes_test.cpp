// SPDX-License-Identifier: Apache-2.0
// MD5 over lanes against the single-message Md5 and OpenSSL's EVP_md5, on
// every version of the lane transform that this CPU runs: many messages
// through few lanes, so that lanes refill while others are halfway, each
// message fed in pieces that end inside blocks and across them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "evp.h"

namespace dazorid32::test {
namespace {

using detail::Md5LaneKind;
using detail::Md5Lanes;

struct Message {
    Bytes bytes;
    std::vector<size_t> pieces;  // sizes that add up to bytes.size()
};

// Cuts |size| bytes into pieces whose sizes come round from |sizes|.
std::vector<size_t> cut(size_t size, const std::vector<size_t> &sizes, size_t first) {
    std::vector<size_t> pieces;
    for (size_t at = 0, k = first; at < size; ++k) {
        const size_t piece = std::min(sizes[k % sizes.size()], size - at);
        pieces.push_back(piece);
        at += piece;
    }
    return pieces;
}

// Digests every message on the lanes of |kind|: a lane that is done takes
// the next message, so lanes start and end at different times.
std::vector<Bytes> digest_on_lanes(Md5LaneKind kind, const std::vector<Message> &messages) {
    Md5Lanes lanes(kind);
    EXPECT_EQ(lanes.kind(), kind);
    std::vector<Bytes> digests(messages.size());
    std::vector<size_t> on_lane(lanes.lanes()), piece_of_lane(lanes.lanes()),
        at_of_lane(lanes.lanes());
    size_t next = 0, finished = 0;
    while (finished < messages.size()) {
        for (unsigned lane = 0; lane < lanes.lanes(); ++lane) {
            if (lanes.state(lane) == Md5Lanes::Lane::Done) {
                unsigned char digest[detail::kMd5Bytes];
                lanes.take(lane, digest);
                digests[on_lane[lane]].assign(digest, digest + sizeof digest);
                ++finished;
            }
            if (lanes.state(lane) == Md5Lanes::Lane::Idle && next < messages.size()) {
                lanes.start(lane);
                on_lane[lane] = next++;
                piece_of_lane[lane] = 0;
                at_of_lane[lane] = 0;
            }
            if (lanes.state(lane) == Md5Lanes::Lane::Hungry) {
                const Message &message = messages[on_lane[lane]];
                size_t &piece = piece_of_lane[lane];
                if (piece == message.pieces.size()) {
                    lanes.end(lane);
                } else {
                    lanes.give(lane, message.bytes.data() + at_of_lane[lane],
                               message.pieces[piece]);
                    at_of_lane[lane] += message.pieces[piece];
                    ++piece;
                }
            }
        }
        lanes.run();
    }
    return digests;
}

Bytes scalar_md5(const Bytes &bytes) {
    detail::Md5 md5;
    md5.update(bytes.data(), bytes.size());
    unsigned char digest[detail::kMd5Bytes];
    md5.final(digest);
    return Bytes(digest, digest + sizeof digest);
}

void expect_as_md5_and_evp(const std::vector<Message> &messages, const std::vector<Bytes> &got) {
    ASSERT_EQ(got.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const Bytes &bytes = messages[i].bytes;
        EXPECT_EQ(hex(got[i]), hex(evp_md5(bytes)))
            << "message " << i << ", " << bytes.size() << " bytes";
        EXPECT_EQ(hex(got[i]), hex(scalar_md5(bytes)))
            << "message " << i << ", " << bytes.size() << " bytes";
    }
}

class Md5LanesOf : public testing::TestWithParam<Md5LaneKind> {
protected:
    void SetUp() override {
        if (const char *why = detail::md5_lane_unavailable(GetParam())) {
            GTEST_SKIP() << detail::md5_lane_name(GetParam()) << ": " << why;
        }
    }
};

// Every length from 0 to 300 (empty, inside one block, both sides of the
// 56-byte padding limit, several blocks), each whole, in pieces of 1 to 65
// bytes, and in pieces that each end 1 byte short of a block.
TEST_P(Md5LanesOf, EveryLengthUpTo300InAnyPiecesIsMd5) {
    const std::vector<std::vector<size_t>> cuttings = {{SIZE_MAX}, {1, 7, 64, 3, 65, 13, 56}, {63}};
    for (const auto &sizes : cuttings) {
        std::vector<Message> messages;
        for (size_t size = 0; size <= 300; ++size) {
            Message message;
            for (size_t i = 0; i < size; ++i) {
                message.bytes.push_back(static_cast<unsigned char>(i * 131 + size * 7 + 1));
            }
            message.pieces = cut(size, sizes, size);
            messages.push_back(std::move(message));
        }
        expect_as_md5_and_evp(messages, digest_on_lanes(GetParam(), messages));
    }
}

// Lengths, pieces and bytes from a generator of fixed seed, up to a few
// thousand bytes, so that lanes run many blocks while others refill.
TEST_P(Md5LanesOf, SeededLengthsAndPiecesAreMd5) {
    std::mt19937 generator(20270101);
    std::uniform_int_distribution<size_t> length(0, 5000), piece(0, 700);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Message> messages(150);
    for (Message &message : messages) {
        message.bytes.resize(length(generator));
        for (unsigned char &b : message.bytes) b = static_cast<unsigned char>(byte(generator));
        std::vector<size_t> sizes(5);
        for (size_t &size : sizes) size = piece(generator);
        sizes.push_back(1);  // no cutting of only empty pieces
        message.pieces = cut(message.bytes.size(), sizes, 0);
    }
    expect_as_md5_and_evp(messages, digest_on_lanes(GetParam(), messages));
}

// Fewer messages than lanes, and one long one beside short ones: lanes stay
// idle, and the long one runs alone once the others are done.
TEST_P(Md5LanesOf, IdleLanesAndOneLongMessageAreMd5) {
    std::vector<Message> messages;
    for (size_t size : {size_t{100000}, size_t{0}, size_t{64}}) {
        Message message;
        message.bytes = Bytes(size, static_cast<unsigned char>(size));
        message.pieces = cut(size, {4096, 1000}, 0);
        messages.push_back(std::move(message));
    }
    expect_as_md5_and_evp(messages, digest_on_lanes(GetParam(), messages));
}

// The lanes up to the last busy one are the ones transformed: a long message
// on any lane, the first or last of a vector of them among them, runs alone
// once the short ones on the lanes before it are done.
TEST_P(Md5LanesOf, ALongMessageAloneOnAnyLaneIsMd5) {
    const unsigned width = detail::md5_lane_width(GetParam());
    for (const unsigned lane : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u}) {
        if (lane >= width) continue;
        SCOPED_TRACE(testing::Message() << "the long message on lane " << lane);
        std::vector<Message> messages(lane + 1);
        for (unsigned i = 0; i <= lane; ++i) {
            const size_t size = i == lane ? 20000 : 64;
            messages[i].bytes = Bytes(size, static_cast<unsigned char>(i * 37 + 1));
            messages[i].pieces = cut(size, {4096}, 0);
        }
        expect_as_md5_and_evp(messages, digest_on_lanes(GetParam(), messages));
    }
}

// The transform itself: 16 chains, each from a state and block of its own,
// against the portable version, which the tests above hold to Md5.
TEST_P(Md5LanesOf, TransformKeepsEveryLaneApart) {
    detail::Md5LaneStates states{}, portable{};
    Bytes blocks(65 * detail::kMd5MostLanes);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<unsigned char>(i * 29 + 5);
    const unsigned char *pointers[detail::kMd5MostLanes];
    for (unsigned l = 0; l < detail::kMd5MostLanes; ++l) {
        // Every other block at an odd address: no alignment is needed.
        pointers[l] = blocks.data() + 65 * l;
        for (unsigned w = 0; w < 4; ++w) states.word[w][l] = 0x01000193u * (4 * l + w + 1);
    }
    portable = states;
    detail::md5_lanes_transform(GetParam(), states, pointers);
    const unsigned width = detail::md5_lane_width(GetParam());
    for (unsigned first = 0; first < width; first += 4) {
        detail::Md5LaneStates four{};
        const unsigned char *group[detail::kMd5MostLanes];
        for (unsigned l = 0; l < detail::kMd5MostLanes; ++l)
            group[l] = pointers[(first + l) % detail::kMd5MostLanes];
        for (unsigned w = 0; w < 4; ++w) {
            for (unsigned l = 0; l < 4; ++l) four.word[w][l] = portable.word[w][first + l];
        }
        detail::md5_lanes_transform(Md5LaneKind::Portable, four, group);
        for (unsigned w = 0; w < 4; ++w) {
            for (unsigned l = 0; l < 4; ++l) {
                EXPECT_EQ(states.word[w][first + l], four.word[w][l])
                    << "lane " << first + l << ", word " << w;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, Md5LanesOf, testing::ValuesIn(detail::kMd5LaneKinds),
                         [](const testing::TestParamInfo<Md5LaneKind> &param) {
                             std::string name = detail::md5_lane_name(param.param);
                             std::erase(name, '-');
                             return name;
                         });

// The best version is one that runs here, and as wide as any that does.
TEST(Md5LaneBest, IsTheWidestThatRuns) {
    const Md5LaneKind best = detail::md5_lane_best();
    EXPECT_EQ(detail::md5_lane_unavailable(best), nullptr);
    for (const Md5LaneKind kind : detail::kMd5LaneKinds) {
        if (detail::md5_lane_unavailable(kind) == nullptr) {
            EXPECT_GE(detail::md5_lane_width(best), detail::md5_lane_width(kind))
                << detail::md5_lane_name(kind);
        }
    }
}

}  // namespace
}  // namespace dazorid32::test
