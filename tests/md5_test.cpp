// SPDX-License-Identifier: Apache-2.0
// MD5Digest, MD5Print and the MD5 context under them, checked against the
// vectors of RFC 1321 and against OpenSSL's own MD5 on the same bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "dazorid32.h"
#include "bytes.h"
#include "capture.h"
#include "digest/md5.h"
#include "evp.h"

namespace dazorid32::test {
namespace {

Bytes md5(const unsigned char *data, size_t size) {
    Bytes digest(16);
    MD5Digest(data, static_cast<uint32_t>(size), digest.data());
    return digest;
}

Bytes md5(const Bytes &data) { return md5(data.data(), data.size()); }

Bytes digest_of(detail::Md5 &context) {
    unsigned char digest[detail::kMd5Bytes];
    context.final(digest);
    return Bytes(digest, digest + sizeof digest);
}

// The test suite of RFC 1321, appendix A.5.
struct Vector {
    const char *message;
    const char *digest;
};

constexpr Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

void PrintTo(const Vector &vector, std::ostream *out) { *out << '"' << vector.message << '"'; }

class Rfc1321 : public testing::TestWithParam<Vector> {};

TEST_P(Rfc1321, GivesThePublishedDigest) {
    const std::string message = GetParam().message;
    const Bytes digest =
        md5(reinterpret_cast<const unsigned char *>(message.data()), message.size());
    EXPECT_EQ(hex(digest), GetParam().digest);
}

// The context fed one byte at a time: every byte passes through the partial
// block, and every block is transformed from the buffer.
TEST_P(Rfc1321, ContextFedByteByByteGivesThePublishedDigest) {
    const std::string message = GetParam().message;
    detail::Md5 context;
    for (const char c : message) {
        const unsigned char byte = static_cast<unsigned char>(c);
        context.update(&byte, 1);
    }
    EXPECT_EQ(hex(digest_of(context)), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Md5, Rfc1321, testing::ValuesIn(kRfc1321));

TEST(Md5, EveryLengthUpTo300MatchesOpenSsl) {
    // 0..300 crosses the buffered first block, blocks read in place, and both
    // padding cases: a length mod 64 of 56 or more spills into an extra block.
    const Bytes data = random_bytes(300);
    for (size_t length = 0; length <= data.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        ASSERT_EQ(hex(md5(data.data(), length)), hex(evp_md5(data.data(), length)));
    }
    // The lengths around the padding boundaries, also with the same byte
    // everywhere so that a word taken from the wrong place of a block shows.
    for (const size_t length : {55u, 56u, 63u, 64u, 119u, 120u}) {
        SCOPED_TRACE("constant bytes, length " + std::to_string(length));
        const Bytes same(length, 0x61);
        EXPECT_EQ(hex(md5(same)), hex(evp_md5(same)));
    }
}

TEST(Md5, UnalignedDataMatchesOpenSsl) {
    const Bytes data = random_bytes(4096 + 64);
    for (const size_t offset : {1u, 3u, 5u, 7u}) {
        for (const size_t length : {1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4096u + 13u}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length));
            const unsigned char *start = data.data() + offset;
            ASSERT_EQ(hex(md5(start, length)), hex(evp_md5(start, length)));
        }
    }
}

TEST(Md5, LengthBeyond2To29BytesCarriesIntoHighCountWord) {
    // From 2^29 bytes on, the bit count no longer fits one 32-bit word. The
    // length is odd and leaves 57 bytes in the last block, so the padding
    // takes an extra block as well.
    constexpr size_t kLength = (size_t{1} << 29) + 57;
    std::unique_ptr<unsigned char[]> data(new unsigned char[kLength]);
    uint64_t x = 0x9e3779b97f4a7c15;
    for (size_t i = 0; i < kLength; ++i) {
        x = x * 6364136223846793005 + 1442695040888963407;
        data[i] = static_cast<unsigned char>(x >> 56);
    }
    EXPECT_EQ(hex(md5(data.get(), kLength)), hex(evp_md5(data.get(), kLength)));
}

TEST(Md5, EmptyMessageReadsNothing) {
    Bytes digest(16);
    MD5Digest(nullptr, 0, digest.data());
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, WritesExactlySixteenBytes) {
    const std::string message = "abc";
    Bytes out(18, 0xa5);
    MD5Digest(reinterpret_cast<const unsigned char *>(message.data()),
              static_cast<uint32_t>(message.size()), out.data() + 1);
    EXPECT_EQ(hex(out), "a5900150983cd24fb0d6963f7d28e17f72a5");
}

TEST(Md5, PrintWritesThirtyTwoLowercaseHexDigits) {
    const unsigned char digest[16] = {0x00, 0x01, 0x0a, 0x0f, 0x10, 0x7f, 0x80, 0x9a,
                                      0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0, 0xfe, 0xff};
    const std::string printed = capture_stdout([&] { MD5Print(digest); });
    EXPECT_EQ(printed, "00010a0f107f809aabbccddeeff0feff");

    const unsigned char zeros[16] = {};
    EXPECT_EQ(capture_stdout([&] { MD5Print(zeros); }), std::string(32, '0'));
}

TEST(Md5, PrintShowsTheDigestOfMd5Digest) {
    const std::string message = "message digest";
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char *>(message.data()),
              static_cast<uint32_t>(message.size()), digest);
    EXPECT_EQ(capture_stdout([&] { MD5Print(digest); }), "f96b697d7cb7938d525a2f31aaf161d0");
}

// A message in two pieces, split at every point: the first piece leaves the
// buffer at every fill, the second completes it, is read in place, or both.
TEST(Md5Context, EverySplitPointGivesTheOneShotDigest) {
    const Bytes data = random_bytes(200);
    const std::string expected = hex(evp_md5(data));
    ASSERT_EQ(hex(md5(data)), expected);
    for (size_t split = 0; split <= data.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        detail::Md5 context;
        context.update(data.data(), split);
        context.update(data.data() + split, data.size() - split);
        ASSERT_EQ(hex(digest_of(context)), expected);
    }
}

// Pieces of one size after another, 1 (byte by byte) to 130 bytes, over
// messages whose lengths meet both padding cases.
TEST(Md5Context, PiecesOfEverySizeGiveTheOneShotDigest) {
    for (const size_t length : {0u, 55u, 56u, 64u, 119u, 120u, 333u}) {
        const Bytes data = random_bytes(length);
        const std::string expected = hex(evp_md5(data));
        ASSERT_EQ(hex(md5(data)), expected) << "length " << length;
        for (size_t piece = 1; piece <= 130; ++piece) {
            SCOPED_TRACE("length " + std::to_string(length) + ", pieces of " +
                         std::to_string(piece));
            detail::Md5 context;
            for (size_t at = 0; at < length; at += piece) {
                context.update(data.data() + at, std::min(piece, length - at));
            }
            ASSERT_EQ(hex(digest_of(context)), expected);
        }
    }
}

TEST(Md5Context, FinalStartsOver) {
    const Bytes first = random_bytes(100), second = random_bytes(77);
    detail::Md5 context;
    context.update(first.data(), first.size());
    EXPECT_EQ(hex(digest_of(context)), hex(evp_md5(first)));
    context.update(second.data(), second.size());
    EXPECT_EQ(hex(digest_of(context)), hex(evp_md5(second)));
    EXPECT_EQ(hex(digest_of(context)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, ConcurrentCallsGiveTheSequentialDigests) {
    constexpr size_t kThreads = 8;
    constexpr size_t kRounds = 20;
    std::vector<Bytes> messages;
    std::vector<Bytes> expected;
    for (const size_t size : {0u, 55u, 64u, 119u, 1000u, 4096u, 12345u, 70000u}) {
        messages.push_back(random_bytes(size));
        expected.push_back(md5(messages.back()));
    }
    const size_t n = messages.size();
    std::vector<std::vector<Bytes>> seen(kThreads, std::vector<Bytes>(kRounds * n));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        // Each thread walks the messages from a different start, so that
        // different lengths are in flight at the same time.
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < kRounds * n; ++i) seen[t][i] = md5(messages[(i + t) % n]);
        });
    }
    for (auto &thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) {
        for (size_t i = 0; i < kRounds * n; ++i) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", call " + std::to_string(i));
            ASSERT_EQ(hex(seen[t][i]), hex(expected[(i + t) % n]));
        }
    }
}

}  // namespace
}  // namespace dazorid32::test
