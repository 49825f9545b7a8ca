// SPDX-License-Identifier: Apache-2.0
// Decrypt's segment decryption on each of its paths, OpenSSL's one chain
// and the vector lanes, against OpenSSL's EVP cipher over the whole
// message: lengths around the lane count, the tool's segments and the
// stretches a segment splits into, decrypted segment after segment as the
// tool's threads do, each from the ciphertext block before it.
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "des/keys.h"
#include "tools/des_lanes.h"
#include "evp.h"
#include "tools/keys.h"

namespace {

using dazorid::DecryptPath;
using dazorid32::test::Bytes;

// The tool's segment: decrypt reads and decrypts the ciphertext in pieces
// of this size (tools/commands/cipher.cpp).
constexpr std::size_t kToolSegment = 1048800;
constexpr std::size_t kLaneBytes = 16 * 8;  // one block on each of 16 lanes

// Three well-formed keys (NIST CAVP TCBCMMT3, COUNT = 0).
Bytes key_block() {
    return dazorid32::test::unhex("6e5ee0c1f2d0bf3b6e3e45d9d97562c2c164b575dfcb0d7c");
}

void load(dazorid::Keys &keys, const Bytes &block24) {
    dazorid32::detail::KeyBlock block{};
    std::memcpy(&block, block24.data(), sizeof block);
    ASSERT_TRUE(dazorid32::detail::load_key_block(block, keys.record).all_loaded());
    keys.block = block;
}

Bytes seeded(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto &byte : bytes) byte = static_cast<unsigned char>(generator() >> 24);
    return bytes;
}

struct Path {
    const char *name;
    DecryptPath path;
};
const Path kPaths[] = {
    {"openssl", DecryptPath::OpenSsl}, {"lanes", DecryptPath::Lanes}, {"best", DecryptPath::Best}};

// The ciphertext of |size| bytes decrypted in segments of |segment| bytes
// (the last shorter), each chained from the block before it.
Bytes decrypt_in_segments(const dazorid::Keys &keys, const Bytes &cipher, std::size_t segment,
                          const unsigned char (&iv)[8], DecryptPath path, bool &ran) {
    Bytes plain = cipher;
    ran = true;
    for (std::size_t at = 0; at < plain.size(); at += segment) {
        const std::size_t length = std::min(segment, plain.size() - at);
        unsigned char chain[8];
        std::memcpy(chain, at == 0 ? iv : cipher.data() + at - 8, sizeof chain);
        if (!dazorid::decrypt_segment(keys, plain.data() + at, length, chain, path)) {
            ran = false;
            return {};
        }
    }
    return plain;
}

// Why |path| cannot run here, or null when it can.
const char *cannot_run(const Path &path) {
    return path.path == DecryptPath::Lanes ? dazorid::lanes_unavailable() : nullptr;
}

struct Plan {
    std::size_t size;     // the whole ciphertext
    std::size_t segment;  // what one call decrypts
};

std::vector<Plan> plans() {
    std::vector<Plan> table;
    // One call: fewer blocks than lanes, a block more or less than a whole
    // number of lanes, and stretches of unequal length.
    for (std::size_t blocks = 1; blocks <= 40; ++blocks) table.push_back({blocks * 8, blocks * 8});
    for (const std::size_t lanes : {3u, 7u, 64u}) {
        for (const std::size_t size :
             {lanes * kLaneBytes - 8, lanes * kLaneBytes, lanes * kLaneBytes + 8}) {
            table.push_back({size, size});
        }
    }
    // Around the longest stretch one job takes (65,535 bytes) on every lane.
    for (const std::size_t size : {16 * 65528u - 8, 16 * 65528u, 16 * 65528u + 8}) {
        table.push_back({size, size});
    }
    // The tool's segments: a message around one, two and three of them.
    for (const std::size_t size :
         {kToolSegment - 8, kToolSegment, kToolSegment + 8, 2 * kToolSegment - kLaneBytes,
          2 * kToolSegment + kLaneBytes + 8, 3 * kToolSegment + 136}) {
        table.push_back({size, kToolSegment});
    }
    // Other segment plans: segments shorter than the lanes, and segments
    // that end inside what would be one lane's stretch.
    table.push_back({40 * 8, 8});
    table.push_back({40 * 8, 5 * 8});
    table.push_back({100 * kLaneBytes + 24, kLaneBytes + 8});
    table.push_back({100 * kLaneBytes + 24, 17 * kLaneBytes - 8});
    return table;
}

class DesLanesTest : public testing::TestWithParam<Path> {};

TEST_P(DesLanesTest, EveryPlanDecryptsAsEvpDoes) {
    if (const char *why = cannot_run(GetParam())) GTEST_SKIP() << "SKIPPED: " << why;
    dazorid::Keys keys;
    load(keys, key_block());
    const Bytes ivs[] = {Bytes(8, 0), dazorid32::test::unhex("f7a1c2d4e6b80913")};
    unsigned seed = 1;
    for (const Plan &plan : plans()) {
        for (const Bytes &iv_bytes : ivs) {
            unsigned char iv[8];
            std::memcpy(iv, iv_bytes.data(), sizeof iv);
            const Bytes cipher = seeded(plan.size, seed++);
            const Bytes expected =
                dazorid32::test::evp_des_ede3_cbc(key_block(), cipher, false, iv_bytes);
            bool ran = false;
            const Bytes plain =
                decrypt_in_segments(keys, cipher, plan.segment, iv, GetParam().path, ran);
            ASSERT_TRUE(ran);
            ASSERT_EQ(plain, expected) << plan.size << " bytes in segments of " << plan.segment
                                       << ", vector " << dazorid32::test::hex(iv_bytes);
        }
    }
}

TEST_P(DesLanesTest, LeavesNothingOutsideTheSegment) {
    if (const char *why = cannot_run(GetParam())) GTEST_SKIP() << "SKIPPED: " << why;
    dazorid::Keys keys;
    load(keys, key_block());
    const Bytes cipher = seeded(64 + 33 * 8 + 64, 7);
    Bytes work = cipher;
    const unsigned char iv[8] = {};
    ASSERT_TRUE(dazorid::decrypt_segment(keys, work.data() + 64, 33 * 8, iv, GetParam().path));
    EXPECT_EQ(Bytes(work.begin(), work.begin() + 64), Bytes(cipher.begin(), cipher.begin() + 64));
    EXPECT_EQ(Bytes(work.end() - 64, work.end()), Bytes(cipher.end() - 64, cipher.end()));
    const Bytes middle(cipher.begin() + 64, cipher.end() - 64);
    EXPECT_EQ(Bytes(work.begin() + 64, work.end() - 64),
              dazorid32::test::evp_des_ede3_cbc(key_block(), middle, false));
}

INSTANTIATE_TEST_SUITE_P(Paths, DesLanesTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<Path> &param) {
                             return std::string(param.param.name);
                         });

// Where the lanes cannot run, asking for them is refused and leaves the
// data as it was, rather than decrypting some other way.
TEST(DesLanes, RefusedWhereTheyCannotRun) {
    if (dazorid::lanes_unavailable() == nullptr) {
        GTEST_SKIP() << "SKIPPED: the lanes run here; their refusal shows only where they cannot";
    }
    dazorid::Keys keys;
    load(keys, key_block());
    const Bytes cipher = seeded(256, 3);
    Bytes work = cipher;
    const unsigned char iv[8] = {};
    EXPECT_FALSE(dazorid::decrypt_segment(keys, work.data(), work.size(), iv, DecryptPath::Lanes));
    EXPECT_EQ(work, cipher);
}

}  // namespace
