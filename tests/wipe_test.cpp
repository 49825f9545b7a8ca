// SPDX-License-Identifier: Apache-2.0
// The wipe that every secret of the library leans on: what a Wipe covers is
// zero once the Wipe is gone, on a normal exit and when an exception passes.
#include "common/wipe.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "bytes.h"
#include "dazorid32.h"

namespace {

using dazorid32::detail::Wipe;
using dazorid32::test::Bytes;
using dazorid32::test::hex;

template <typename T>
bool all_zero(const T &object) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&object);
    for (size_t i = 0; i < sizeof object; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(Wipe, ZeroesTheWholeObjectAndNothingElseWhenItGoes) {
    // The shapes the library wipes: a by-value record, three keys, a buffer,
    // the buffer between two neighbours that must stay as they are.
    DESede_key_schedule record;
    DES_cblock keys[3];
    struct {
        unsigned char before[8];
        unsigned char secret[37];
        unsigned char behind[8];
    } laid_out;
    std::memset(&record, 0xA5, sizeof record);
    std::memset(keys, 0x5A, sizeof keys);
    std::memset(&laid_out, 0xC3, sizeof laid_out);
    {
        Wipe wipe_record(record);
        Wipe wipe_keys(keys);
        Wipe wipe_secret(laid_out.secret);
    }
    EXPECT_TRUE(all_zero(record));
    EXPECT_TRUE(all_zero(keys)) << hex(&keys[0][0], sizeof keys);
    EXPECT_TRUE(all_zero(laid_out.secret)) << hex(laid_out.secret, sizeof laid_out.secret);
    EXPECT_EQ(hex(laid_out.before, 8), hex(Bytes(8, 0xC3)));
    EXPECT_EQ(hex(laid_out.behind, 8), hex(Bytes(8, 0xC3)));
}

TEST(Wipe, ZeroesOnTheWayOutOfAThrowingScope) {
    unsigned char secret[24];
    std::memset(secret, 0xA5, sizeof secret);
    EXPECT_THROW(
        {
            Wipe wipe_secret(secret);
            throw std::runtime_error("leaving early");
        },
        std::runtime_error);
    EXPECT_TRUE(all_zero(secret)) << hex(secret, sizeof secret);
}

}  // namespace
