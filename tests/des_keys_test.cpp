// SPDX-License-Identifier: Apache-2.0
// Single DES keys, the three-key record, and key records from raw key bytes.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "capture.h"
#include "dazorid32.h"
#include "des/keys.h"
#include "keys.h"
#include "random.h"

namespace {

using namespace dazorid32::test;

// ---------------------------------------------------------------------------
// des_set_key_checked

TEST(DesSetKeyChecked, AcceptsAWellFormedKeyAndBuildsOpenSSLsSchedule) {
    // The schedule starts as a sentinel, so a call that returned 0 without writing anything would
    // fail the comparison with the schedule built for the same key. The key is copied into a
    // `DES_cblock` first because the function takes a pointer to that type.
    for (const Key &key : kGoodKeys) {
        DES_key_schedule schedule = sentinel_schedule();
        DES_cblock block;
        std::memcpy(block, key.data(), 8);
        EXPECT_EQ(des_set_key_checked(&block, &schedule), 0) << hex(key.data(), 8);
        EXPECT_TRUE(same_schedule(schedule, schedule_of(key))) << hex(key.data(), 8);
    }
}

// A refusal has two codes: -1 for wrong parity and -2 for a weak or semi-weak key. Comparing with
// a fresh sentinel afterwards shows that a refused key wrote nothing to the caller's schedule.
TEST(DesSetKeyChecked, RefusesWithTheRightCodeAndLeavesTheScheduleAlone) {
    struct Case {
        const char *what;
        Key key;
        int expected;
    };
    // DES wants an odd number of set bits in every key byte. 0x00 has none, so a single zero byte
    // among 0x01 bytes is enough for -1, although the key would be the weak 01..01 with its parity
    // repaired.
    std::vector<Case> cases = {
        {"eight zero bytes: weak once parity is fixed, but parity comes first", {}, -1},
        {"one byte of even parity", kEvenParityKey, -1},
        {"weak key 01.. with a parity bit cleared", {0x00, 1, 1, 1, 1, 1, 1, 1}, -1},
    };
    // These keys have to carry correct parity: with a wrong bit they would stop at -1 and the
    // weak-key check would not be reached.
    for (const Key &weak : kWeakKeys) cases.push_back({"weak or semi-weak key", weak, -2});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.key.data(), 8));
        DES_key_schedule schedule = sentinel_schedule();
        DES_cblock block;
        std::memcpy(block, c.key.data(), 8);
        EXPECT_EQ(des_set_key_checked(&block, &schedule), c.expected);
        EXPECT_TRUE(same_schedule(schedule, sentinel_schedule()));
    }
}

// ---------------------------------------------------------------------------
// des_random_key

TEST(DesRandomKey, MakesDistinctWellFormedKeysThatAreNeverWeak) {
    // Hex strings give the set something it can order and compare. With 56 random bits in a key, a
    // chance repeat among 200 draws is about 3 in 10^13, so a smaller set means the keys are not
    // random.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        DES_cblock key;
        ASSERT_EQ(des_random_key(&key), 1);
        EXPECT_TRUE(has_odd_parity(key)) << hex(key, 8);
        EXPECT_FALSE(DES_is_weak_key(&key)) << hex(key, 8);
        DES_key_schedule schedule;
        EXPECT_EQ(des_set_key_checked(&key, &schedule), 0);
        seen.insert(hex(key, 8));
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(DesRandomKey, ReportsAFailingRandomSource) {
    RandomSwap failing(RandomPolicy::fail_always());
    DES_cblock key;
    EXPECT_EQ(des_random_key(&key), 0);
    // At least one request shows that the 0 came from asking the source and being refused, not
    // from giving up before the draw.
    EXPECT_GE(failing.requests(), 1);
}

// Draws that are weak only once parity is fixed, or weak as drawn, must be
// drawn again; the scripted source then gives a good key and fails after it.
TEST(DesRandomKey, RedrawsEveryDrawThatIsWeakOnceItsParityIsFixed) {
    struct Case {
        const char *what;
        Bytes first;
    };
    // Parity is the lowest bit of each byte. 0xFE ^ 0x01 is 0xFF, whose eight set bits are even,
    // so fixing parity turns it back into 0xFE; likewise 0x1E becomes 0x1F and 0xE1 becomes 0xE0.
    // A weak-key check made before the parity fix would miss the first three cases.
    const Case cases[] = {
        {"eight zero bytes: 01..01 after parity, no weak key before", Bytes(8, 0x00)},
        {"weak key FE..FE with every parity bit flipped", Bytes(8, 0xFE ^ 0x01)},
        {"semi-weak key 1FE01FE00EF10EF1 with parity bits flipped",
         {0x1E, 0xE1, 0x1E, 0xE1, 0x0F, 0xF0, 0x0F, 0xF0}},
        {"weak key 1F1F1F1F0E0E0E0E as drawn", {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}},
    };
    const Bytes good(kGoodKeys[0].begin(), kGoodKeys[0].end());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.first));
        DES_cblock key;
        int32_t result = -1;
        int requests = 0;
        {
            // The scripted source is confined to this block, so the count of requests has to be
            // copied out before it goes.
            RandomSwap source(RandomPolicy::script({c.first, good}));
            result = des_random_key(&key);
            requests = source.requests();
        }
        EXPECT_EQ(result, 1);
        // The good key already has odd parity, so fixing parity leaves it unchanged and the result
        // can be compared byte for byte.
        EXPECT_EQ(hex(key, 8), hex(good)) << "a weak key was handed out";
        EXPECT_EQ(requests, 2);
    }
}

TEST(DesRandomKey, FailureOfTheRedrawIsReported) {
    // The script holds one weak draw and nothing more, so the second request fails. The result
    // must then be 0, not success with the weak key still in the buffer.
    RandomSwap source(RandomPolicy::script({Bytes(8, 0x00)}));
    DES_cblock key;
    EXPECT_EQ(des_random_key(&key), 0);
    EXPECT_EQ(source.requests(), 2);
}

// ---------------------------------------------------------------------------
// DESede_set_key

TEST(DESedeSetKey, LoadsThreeGoodKeysSilently) {
    DESede_key_schedule keys = sentinel_record();
    DES_cblock k1, k2, k3;
    std::memcpy(k1, kGoodKeys[0].data(), 8);
    std::memcpy(k2, kGoodKeys[1].data(), 8);
    std::memcpy(k3, kGoodKeys[2].data(), 8);
    int32_t result = 0;
    EXPECT_EQ(capture_stdout([&] { result = DESede_set_key(&keys, &k1, &k2, &k3); }), "");
    EXPECT_EQ(result, 1);
    // Three different keys are used so that a schedule stored in the wrong field would show.
    EXPECT_TRUE(same_schedule(keys.K1, schedule_of(kGoodKeys[0])));
    EXPECT_TRUE(same_schedule(keys.K2, schedule_of(kGoodKeys[1])));
    EXPECT_TRUE(same_schedule(keys.K3, schedule_of(kGoodKeys[2])));
}

TEST(DESedeSetKey, StopsAtTheFirstRefusedKey) {
    const Key refused[] = {kEvenParityKey, kWeakKeys[0], kWeakKeys[5]};
    for (int position = 0; position < 3; ++position) {
        for (const Key &bad : refused) {
            SCOPED_TRACE(testing::Message()
                         << "refused key " << position + 1 << ": " << hex(bad.data(), 8));
            // Only one position holds a bad key, so the expected stopping point is known. With
            // position 1, K1 must hold its new schedule while K2 and K3 keep the sentinel, even
            // though the third key is good.
            Key chosen[3] = {kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]};
            chosen[position] = bad;
            DES_cblock k[3];
            for (int i = 0; i < 3; ++i) std::memcpy(k[i], chosen[i].data(), 8);
            DESede_key_schedule keys = sentinel_record();
            // -7 is neither success nor refusal, so a result that was not assigned cannot pass for
            // 0.
            int32_t result = -7;
            EXPECT_EQ(capture_stdout([&] { result = DESede_set_key(&keys, &k[0], &k[1], &k[2]); }),
                      "");
            EXPECT_EQ(result, 0);
            const DES_key_schedule *fields[3] = {&keys.K1, &keys.K2, &keys.K3};
            for (int i = 0; i < 3; ++i) {
                const DES_key_schedule &want =
                    i < position ? schedule_of(chosen[i]) : sentinel_schedule();
                EXPECT_TRUE(same_schedule(*fields[i], want)) << "field K" << i + 1;
            }
        }
    }
}

TEST(DESedeSetKey, ReadsExactlyTheEightBytesEachPointerGives) {
    // Keys side by side in one block, and the same keys scattered among noise.
    Bytes block = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    // The keys land at offsets 13, 64 + 13 = 77 and 128 + 13 = 141, with zeros around them. Code
    // that assumed the second key follows the first, or read past eight bytes, would build
    // different schedules here than from the packed block.
    Bytes far(3 * 64, 0x00);
    for (int i = 0; i < 3; ++i) std::memcpy(far.data() + 64 * i + 13, block.data() + 8 * i, 8);
    auto at = [](Bytes &bytes, size_t offset) {
        return reinterpret_cast<DES_cblock *>(bytes.data() + offset);
    };
    DESede_key_schedule near_keys = sentinel_record(), far_keys = sentinel_record();
    // Both calls must succeed before the records are compared, since two untouched sentinel
    // records would also be equal.
    ASSERT_EQ(DESede_set_key(&near_keys, at(block, 0), at(block, 8), at(block, 16)), 1);
    ASSERT_EQ(DESede_set_key(&far_keys, at(far, 13), at(far, 77), at(far, 141)), 1);
    EXPECT_EQ(std::memcmp(&near_keys, &far_keys, sizeof near_keys), 0);
}

// ---------------------------------------------------------------------------
// Key records from raw key bytes (the core under both faces)

namespace detail = dazorid32::detail;

detail::KeyBlock key_block(const Key &k1, const Key &k2, const Key &k3) {
    detail::KeyBlock block;
    std::memcpy(block.key[0], k1.data(), 8);
    std::memcpy(block.key[1], k2.data(), 8);
    std::memcpy(block.key[2], k3.data(), 8);
    return block;
}

// Unlike DESede_set_key, every key gets its own verdict: a refused key
// leaves its field alone and does not stop the keys behind it.
TEST(LoadKeyBlock, JudgesEachKeyOnItsOwn) {
    struct Choice {
        Key key;
        int32_t code;
    };
    // One key for each verdict, tried in all three positions, gives 27 combinations; `all_loaded`
    // may be true for just one of them.
    const Choice choices[] = {{kGoodKeys[0], 0}, {kEvenParityKey, -1}, {kWeakKeys[3], -2}};
    for (const Choice &a : choices) {
        for (const Choice &b : choices) {
            for (const Choice &c : choices) {
                const Key keys[3] = {a.key, b.key, c.key};
                const int32_t codes[3] = {a.code, b.code, c.code};
                SCOPED_TRACE(hex(block_of(keys[0], keys[1], keys[2])));
                DESede_key_schedule record = sentinel_record();
                const detail::KeyLoad load =
                    detail::load_key_block(key_block(keys[0], keys[1], keys[2]), record);
                const DES_key_schedule *fields[3] = {&record.K1, &record.K2, &record.K3};
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(load.code[i], codes[i]) << "key " << i + 1;
                    const DES_key_schedule &want =
                        codes[i] == 0 ? schedule_of(keys[i]) : sentinel_schedule();
                    EXPECT_TRUE(same_schedule(*fields[i], want)) << "field K" << i + 1;
                }
                EXPECT_EQ(load.all_loaded(), a.code == 0 && b.code == 0 && c.code == 0);
            }
        }
    }
}

TEST(MakeKeyBlock, DrawsThreeWellFormedKeys) {
    // The lambda lets `first` be const although it is filled through a reference. It uses EXPECT
    // because ASSERT returns without a value, which a lambda returning a block cannot do.
    const detail::KeyBlock first = [] {
        detail::KeyBlock block;
        EXPECT_TRUE(detail::make_key_block(block));
        return block;
    }();
    detail::KeyBlock second;
    ASSERT_TRUE(detail::make_key_block(second));
    DESede_key_schedule record = sentinel_record();
    // Loading is the check of the drawn keys: it succeeds for all three only if they have odd
    // parity and none is weak.
    EXPECT_TRUE(detail::load_key_block(first, record).all_loaded());
    EXPECT_NE(std::memcmp(&first, &second, sizeof first), 0) << "two draws gave the same block";
    EXPECT_FALSE(detail::is_degenerate(first));
}

// A failure at any of the three draws hands out none of the keys drawn so far.
TEST(MakeKeyBlock, FailingRandomSourceLeavesNoKey) {
    // 0, 1 and 2 successes put the failure at the first, second and third draw.
    for (int successes = 0; successes < 3; ++successes) {
        SCOPED_TRACE("draws that succeed: " + std::to_string(successes));
        RandomSwap source(RandomPolicy::fail_after(successes));
        detail::KeyBlock block;
        // The 0xA5 fill makes the zeros expected below proof that the failing call cleared the
        // whole block, including keys it had already drawn.
        std::memset(&block, 0xA5, sizeof block);
        EXPECT_FALSE(detail::make_key_block(block));
        EXPECT_EQ(hex(reinterpret_cast<const unsigned char *>(&block), sizeof block),
                  std::string(2 * sizeof block, '0'));
    }
}

// K1 = K2 or K2 = K3 collapses the record to single DES; K1 = K3 is the
// two-key form, which is still triple DES.
TEST(IsDegenerate, EqualNeighboursOnly) {
    const Key &a = kGoodKeys[0], &b = kGoodKeys[1], &c = kGoodKeys[2];
    struct Case {
        Key k1, k2, k3;
        bool degenerate;
    };
    const Case cases[] = {
        {a, b, c, false}, {a, b, a, false}, {a, a, c, true}, {a, b, b, true}, {a, a, a, true},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(detail::is_degenerate(key_block(k.k1, k.k2, k.k3)), k.degenerate)
            << hex(block_of(k.k1, k.k2, k.k3));
    }
    // Neighbours that differ in one byte only, at either end of the key.
    Key near_a = a, near_b = b;
    // Bit 0x02 lies outside the parity bit, so the neighbours differ in real key material.
    // Changing byte 7 in one pair and byte 0 in the other catches a comparison that leaves out
    // either end.
    near_a[7] ^= 0x02;
    near_b[0] ^= 0x02;
    EXPECT_FALSE(detail::is_degenerate(key_block(a, near_a, c)));
    EXPECT_FALSE(detail::is_degenerate(key_block(a, b, near_b)));
}

}  // namespace
