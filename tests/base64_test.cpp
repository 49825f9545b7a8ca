// SPDX-License-Identifier: Apache-2.0
// The base64 line encoder against RFC 4648 and OpenSSL's EVP_EncodeBlock.
#include "text/base64.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "evp.h"

using dazorid32::detail::base64_encode;
using dazorid32::detail::base64_encode_line;
using dazorid32::test::Bytes;
using dazorid32::test::evp_encode_block;
using dazorid32::test::hex;
using dazorid32::test::random_bytes;

namespace {

// Checks the two malloc-returning base64 encoders against fixed vectors, against OpenSSL's block
// encoder and at the edges of their length ranges. Each call starts from an output pointer preset
// to a sentinel, so a test can tell an unwritten result from a null one. Returned text passes to a
// unique_ptr that releases it with free, matching the encoders' malloc. Longer texts go through a
// shared checker that splits them at line feeds and compares the rejoined characters with
// OpenSSL's.
struct FreeText {
    void operator()(char *text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// A pointer value no allocation returns, to tell "left unchanged" from
// "set to null".
char *const kUntouched = reinterpret_cast<char *>(alignof(std::max_align_t));

struct Encoded {
    int32_t result;
    Text text;
};

// An unset pointer is recorded as a failure and replaced by null, because the Text built from it
// would otherwise pass the sentinel to free.
Encoded encode(const unsigned char *src, int32_t len) {
    char *out = kUntouched;
    const int32_t result = base64_encode(src, len, &out);
    if (out == kUntouched) {
        ADD_FAILURE() << "base64_encode left *out unset for len " << len;
        out = nullptr;
    }
    return {result, Text(out)};
}

Encoded encode(const Bytes &bytes) {
    return encode(bytes.data(), static_cast<int32_t>(bytes.size()));
}

Bytes bytes_of(const char *text) { return Bytes(text, text + std::strlen(text)); }

// The line format of |text|, the encoding of |input|: ceil(n / 57) lines,
// each ended by '\n', all but the last of 76 characters, and without the line
// feeds exactly EVP's encoding of the whole input.
void expect_lines(const Bytes &input, const std::string &text) {
    // Caps the hex dump at 64 bytes, or a failure on an input of megabytes would print all of it.
    const size_t shown = std::min<size_t>(input.size(), 64);
    SCOPED_TRACE(std::to_string(input.size()) + " bytes of input starting " +
                 hex(input.data(), shown));
    std::string joined;
    size_t lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A fatal assertion leaves only this helper; the calling test goes on. Without it, npos +
        // 1 would wrap start to 0 and the loop would begin again.
        ASSERT_NE(end, std::string::npos) << "last line has no line feed";
        const size_t width = end - start;
        ++lines;
        if (end + 1 < text.size()) {
            EXPECT_EQ(width, 76u) << "line " << lines << " is not full";
        } else {
            // Even a single leftover byte is padded to four characters, so no last line is
            // shorter.
            EXPECT_GE(width, 4u);
            EXPECT_LE(width, 76u);
        }
        joined.append(text, start, width);
        start = end + 1;
    }
    // Adding 56 rounds the division up: 57 bytes give 113 / 57 = 1 line, 58 give 114 / 57 = 2, and
    // empty input gives 0.
    EXPECT_EQ(lines, (input.size() + 56) / 57);
    EXPECT_EQ(joined, evp_encode_block(input));
}

// RFC 4648 section 10.
struct Vector {
    const char *input;
    const char *output;
};
// clang-format off
const Vector kRfc4648[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};
// clang-format on

TEST(Base64EncodeLine, Rfc4648Vectors) {
    for (const Vector &v : kRfc4648) {
        SCOPED_TRACE(std::string("input \"") + v.input + "\"");
        const Bytes input = bytes_of(v.input);
        char *line = kUntouched;
        const int32_t result =
            base64_encode_line(input.data(), static_cast<int32_t>(input.size()), &line);
        // Must come before Text takes the pointer, since the sentinel was never allocated and may
        // not be freed.
        ASSERT_NE(line, kUntouched);
        Text owned(line);
        EXPECT_EQ(std::string(line), std::string(v.output) + "\n");
        EXPECT_EQ(result, static_cast<int32_t>(std::strlen(v.output) + 1));
    }
}

TEST(Base64Encode, Rfc4648Vectors) {
    for (const Vector &v : kRfc4648) {
        SCOPED_TRACE(std::string("input \"") + v.input + "\"");
        const Encoded e = encode(bytes_of(v.input));
        ASSERT_NE(e.text, nullptr);
        // Here the encoders differ: empty input is no line at all for base64_encode, while
        // base64_encode_line still returns a lone line feed.
        const std::string expected = *v.input ? std::string(v.output) + "\n" : "";
        EXPECT_EQ(std::string(e.text.get()), expected);
        EXPECT_EQ(e.result, static_cast<int32_t>(expected.size()));
    }
}

TEST(Base64EncodeLine, EveryPieceMatchesEvp) {
    // Covers the whole accepted range, 0 to 57, and so every padding case with and without full
    // groups before it.
    for (int32_t len = 0; len <= 57; ++len) {
        for (int round = 0; round < 8; ++round) {
            const Bytes input = random_bytes(static_cast<size_t>(len));
            SCOPED_TRACE("input " + hex(input));
            char *line = kUntouched;
            const int32_t result = base64_encode_line(input.data(), len, &line);
            ASSERT_NE(line, kUntouched);
            Text owned(line);
            EXPECT_EQ(std::string(line), evp_encode_block(input) + "\n");
            EXPECT_EQ(result, 4 * ((len + 2) / 3) + 1);
            EXPECT_EQ(result, static_cast<int32_t>(std::strlen(line)));
        }
    }
}

TEST(Base64EncodeLine, RefusesPiecesOutsideOneLine) {
    const Bytes input = random_bytes(200);
    // 58 is the first length refused above the range and -1 the first below it. INT32_MAX far
    // exceeds the 200 bytes held here, so the refusal has to come before any read.
    for (int32_t len : {58, 59, 114, 200, INT32_MAX, -1, INT32_MIN}) {
        SCOPED_TRACE("len " + std::to_string(len));
        char *line = kUntouched;
        EXPECT_EQ(base64_encode_line(input.data(), len, &line), -1);
        EXPECT_EQ(line, kUntouched);
    }
}

// Result and line layout for the lengths where the line structure changes.
TEST(Base64Encode, LengthsAndLines) {
    struct Case {
        int32_t len;
        int32_t result;
        std::vector<size_t> widths;  // characters per line before its '\n'
    };
    const Case cases[] = {
        {1, 5, {4}},          {2, 5, {4}},
        {3, 5, {4}},          {24, 33, {32}},
        {56, 77, {76}},       {57, 77, {76}},
        {58, 82, {76, 4}},    {113, 154, {76, 76}},
        {114, 154, {76, 76}}, {115, 159, {76, 76, 4}},
    };
    for (const Case &c : cases) {
        const Bytes input = random_bytes(static_cast<size_t>(c.len));
        SCOPED_TRACE("len " + std::to_string(c.len) + " input " + hex(input));
        const Encoded e = encode(input);
        ASSERT_NE(e.text, nullptr);
        EXPECT_EQ(e.result, c.result);
        const std::string text(e.text.get());
        EXPECT_EQ(text.size(), static_cast<size_t>(c.result));
        std::vector<size_t> widths;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            widths.push_back(end - start);
            start = end + 1;
        }
        EXPECT_EQ(widths, c.widths);
        const size_t pads = text.size() - text.find_last_not_of("=\n") - 2;
        EXPECT_EQ(pads, static_cast<size_t>((3 - c.len % 3) % 3));
    }
}

TEST(Base64Encode, EmptyInputGivesNewEmptyText) {
    const unsigned char byte = 0x5a;
    // Negative lengths count as empty, and the result must still be an allocated string rather
    // than null.
    for (int32_t len : {0, -1, -57, INT32_MIN}) {
        SCOPED_TRACE("len " + std::to_string(len));
        const Encoded e = encode(&byte, len);
        EXPECT_EQ(e.result, 0);
        ASSERT_NE(e.text, nullptr);
        EXPECT_EQ(e.text.get()[0], '\0');
    }
}

TEST(Base64Encode, RandomInputsMatchEvp) {
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 400; ++n) sizes.push_back(n);
    for (size_t lines : {10u, 100u, 1000u}) {
        for (size_t delta : {0u, 1u, 2u, 3u, 56u}) sizes.push_back(lines * 57 - 1 + delta);
    }
    for (size_t n : sizes) {
        const Bytes input = random_bytes(n);
        const Encoded e = encode(input);
        ASSERT_NE(e.text, nullptr) << "len " << n;
        const std::string text(e.text.get());
        EXPECT_EQ(e.result, static_cast<int32_t>(text.size())) << "len " << n;
        expect_lines(input, text);
    }
}

TEST(Base64Encode, LargeInput) {
    // The extra 5 bytes make the size a multiple of neither 3 nor 57: 3145733 bytes end in a line
    // of 17, whose last group needs one pad.
    const Bytes input = random_bytes((size_t{3} << 20) + 5);
    const Encoded e = encode(input);
    ASSERT_NE(e.text, nullptr);
    const std::string text(e.text.get());
    const size_t n = input.size();
    EXPECT_EQ(static_cast<size_t>(e.result), 4 * ((n + 2) / 3) + (n + 56) / 57);
    EXPECT_EQ(static_cast<size_t>(e.result), text.size());
    expect_lines(input, text);
}

// Works in 64 bits so that the lengths beyond INT32_MAX, which the search below steps through, do
// not overflow.
int64_t text_length(int64_t n) { return 4 * ((n + 2) / 3) + (n + 56) / 57; }

// Lengths whose text cannot be counted by the int32_t result are refused
// before anything is allocated or read: the one-byte source here would fault
// under a read of len bytes.
TEST(Base64Encode, RefusesTextLongerThanInt32) {
    // Dividing by 1.35 is only a starting guess, since 57 bytes become 77 characters, a ratio of
    // about 1.3509. The guess lands roughly a million too high, and the second loop walks it down.
    // As text_length never decreases, the two loops end at the first length whose text does not
    // fit.
    int32_t smallest = static_cast<int32_t>(INT32_MAX / 1.35);
    while (text_length(smallest) <= INT32_MAX) ++smallest;
    while (text_length(smallest - 1) > INT32_MAX) --smallest;
    const unsigned char byte = 0;
    // INT32_MAX also catches size arithmetic done in 32 bits, where rounding the length up would
    // overflow.
    for (int32_t len : {smallest, smallest + 1, INT32_MAX}) {
        SCOPED_TRACE("len " + std::to_string(len));
        const Encoded e = encode(&byte, len);
        EXPECT_EQ(e.result, -1);
        EXPECT_EQ(e.text, nullptr);
    }
}

}  // namespace
