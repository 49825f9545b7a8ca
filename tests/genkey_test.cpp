// SPDX-License-Identifier: Apache-2.0
// DESede_genkey: the key text, its decoding, and what a failing random source
// leaves in the caller's buffer.
#include "dazorid32.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "bytes.h"
#include "keys.h"
#include "random.h"

using dazorid32::test::Bytes;
using dazorid32::test::has_odd_parity;
using dazorid32::test::hex;
using dazorid32::test::RandomAnswer;
using dazorid32::test::RandomPolicy;
using dazorid32::test::RandomSwap;

namespace {

constexpr size_t kBuffer = 48;
constexpr unsigned char kGuard = 0xa5;

// Fixed, distinct, non-weak patterns for the draws of a scripted source.
unsigned char pattern_byte(int draw, size_t i) {
    return static_cast<unsigned char>(static_cast<size_t>(0x10 * (draw + 1)) + 3 * i + 1);
}

// A source whose first |successes| draws of eight bytes give the patterns
// and whose later draws fail.
RandomAnswer patterns_then_failure(int successes) {
    std::vector<Bytes> draws;
    for (int draw = 0; draw < successes; ++draw) {
        Bytes bytes(8);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(draw, i);
        draws.push_back(bytes);
    }
    return RandomPolicy::script(draws, RandomPolicy::fail_always());
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Runs DESede_genkey on a guarded buffer, checks the 33-byte layout and that
// nothing behind it was written, and returns the decoded 24-byte key block.
Bytes genkey_block(std::string *text_out = nullptr) {
    unsigned char buffer[kBuffer];
    std::memset(buffer, kGuard, sizeof buffer);
    DESede_genkey(reinterpret_cast<char *>(buffer));
    const std::string text(buffer, buffer + 33);
    SCOPED_TRACE("key text " + hex(buffer, sizeof buffer));
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_TRUE(is_base64_char(static_cast<char>(buffer[i]))) << "byte " << i;
    }
    EXPECT_EQ(buffer[32], '\n');
    for (size_t i = 33; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " written";
    }
    unsigned char decoded[24 + 3];
    const int n = EVP_DecodeBlock(decoded, buffer, 32);
    EXPECT_EQ(n, 24);
    if (text_out != nullptr) *text_out = text;
    return n == 24 ? Bytes(decoded, decoded + 24) : Bytes();
}

TEST(DESedeGenkey, WritesOneLineOfThirtyTwoBase64Characters) {
    const Bytes block = genkey_block();
    ASSERT_EQ(block.size(), 24u);
    SCOPED_TRACE("key block " + hex(block));
    EXPECT_TRUE(has_odd_parity(block)) << "a byte has even parity";
    // The three keys are separate draws and so differ (chance of a clash is
    // 2^-56 per pair).
    EXPECT_NE(Bytes(block.begin(), block.begin() + 8),
              Bytes(block.begin() + 8, block.begin() + 16));
    EXPECT_NE(Bytes(block.begin() + 8, block.begin() + 16), Bytes(block.begin() + 16, block.end()));
    EXPECT_NE(Bytes(block.begin(), block.begin() + 8), Bytes(block.begin() + 16, block.end()));

    DESede_key_schedule keys;
    const_DES_cblock k1, k2, k3;
    std::memcpy(k1, block.data(), 8);
    std::memcpy(k2, block.data() + 8, 8);
    std::memcpy(k3, block.data() + 16, 8);
    EXPECT_EQ(DESede_set_key(&keys, &k1, &k2, &k3), 1);
}

TEST(DESedeGenkey, TwoCallsGiveDifferentKeys) {
    std::string first, second;
    genkey_block(&first);
    genkey_block(&second);
    EXPECT_NE(first, second);
}

// With a known source the block must be exactly the three draws in order,
// each with its parity fixed.
TEST(DESedeGenkey, LaysOutThreeDrawsInOrder) {
    Bytes expected;
    for (int draw = 0; draw < 3; ++draw) {
        DES_cblock key;
        for (size_t i = 0; i < 8; ++i) key[i] = pattern_byte(draw, i);
        DES_set_odd_parity(&key);
        ASSERT_EQ(DES_is_weak_key(&key), 0);
        expected.insert(expected.end(), key, key + 8);
    }
    Bytes block;
    {
        RandomSwap source(patterns_then_failure(3));
        block = genkey_block();
        EXPECT_EQ(source.requests(), 3);
    }
    EXPECT_EQ(hex(block), hex(expected));
}

// A failure at any of the three draws leaves an empty string and nothing else
// written: no key made of fewer than three fresh draws reaches the caller.
TEST(DESedeGenkey, FailingRandomSourceLeavesEmptyString) {
    for (int successes = 0; successes < 3; ++successes) {
        SCOPED_TRACE("draws before the failure: " + std::to_string(successes));
        unsigned char buffer[kBuffer];
        std::memset(buffer, kGuard, sizeof buffer);
        {
            RandomSwap source(patterns_then_failure(successes));
            DESede_genkey(reinterpret_cast<char *>(buffer));
            EXPECT_EQ(source.requests(), successes + 1);
        }
        SCOPED_TRACE("buffer " + hex(buffer, sizeof buffer));
        EXPECT_EQ(buffer[0], '\0');
        for (size_t i = 1; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " written";
        }
    }
    // The default source is back.
    EXPECT_EQ(genkey_block().size(), 24u);
}

}  // namespace
