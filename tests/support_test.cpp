// SPDX-License-Identifier: Apache-2.0
// The test helpers other tests lean on, where a fault would hide faults of
// the library: standard output after a throwing capture, and the random
// source swapped and put back.
#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "bytes.h"
#include "capture.h"
#include "random.h"

namespace {

using namespace dazorid32::test;

TEST(CaptureStdout, GivesBackStandardOutputWhenTheBodyThrows) {
    EXPECT_THROW(capture_stdout([] {
                     std::printf("lost");
                     throw std::runtime_error("body failed");
                 }),
                 std::runtime_error);
    // Were descriptor 1 still the old pipe, this capture would see nothing of
    // its own or the earlier text, and the runner's output would block.
    EXPECT_EQ(capture_stdout([] { std::printf("after"); }), "after");
    EXPECT_EQ(capture_stdout([] {}), "");
}

TEST(RandomSwap, AnswersByPolicyAndPutsTheGeneratorBack) {
    const RAND_METHOD *before = RAND_get_rand_method();
    const Bytes zeros(8, 0), ones(8, 1);
    {
        RandomSwap swap(RandomPolicy::script({zeros, ones}, RandomPolicy::fail_after(3)));
        Bytes got(8);
        ASSERT_EQ(RAND_bytes(got.data(), 8), 1);
        EXPECT_EQ(got, zeros);
        ASSERT_EQ(RAND_priv_bytes(got.data(), 8), 1);
        EXPECT_EQ(got, ones);
        // Past the script: the generator until index 3, then failures.
        EXPECT_EQ(RAND_bytes(got.data(), 8), 1);
        EXPECT_EQ(RAND_bytes(got.data(), 8), 0);
        EXPECT_EQ(swap.requests(), 4);
        EXPECT_EQ(swap.refusals(), 1);
        EXPECT_THROW(RandomSwap second(RandomPolicy::system()), std::logic_error);
    }
    EXPECT_EQ(RAND_get_rand_method(), before);

    Bytes first(40), second(40);
    {
        RandomSwap swap(RandomPolicy::stream(7));
        ASSERT_EQ(RAND_bytes(first.data(), 40), 1);
    }
    {
        RandomSwap swap(RandomPolicy::stream(7));
        ASSERT_EQ(RAND_bytes(second.data(), 40), 1);
    }
    EXPECT_EQ(hex(first), hex(second));
    EXPECT_NE(hex(first), hex(Bytes(40, 0)));
}

}  // namespace
