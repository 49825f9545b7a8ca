// SPDX-License-Identifier: Apache-2.0
// RFC 4648 base64 in lines of 57 input bytes, 76 characters and a line feed.
#include "text/base64.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace dazorid32::detail {

namespace {

constexpr int32_t kLineBytes = static_cast<int32_t>(kBase64LineBytes);
constexpr const char *kAlphabet = kBase64Alphabet;

// The two characters of every 12-bit value, each pair stored as one 16-bit
// word whose bytes are the characters in text order: a group of three bytes
// then costs two table reads and two 16-bit stores, and the 8 KiB table stays
// in the L1 cache.
struct PairTable {
    uint16_t pair[4096];
};

constexpr PairTable make_pairs() {
    PairTable table{};
    for (unsigned v = 0; v < 4096; ++v) {
        const char text[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
        table.pair[v] = std::bit_cast<uint16_t>(text);
    }
    return table;
}

constexpr PairTable kPairs = make_pairs();

// Writes the line of |len| bytes, 0 to 57, line feed included, at |dst| and
// returns its length.
inline size_t encode_piece(const unsigned char *src, size_t len, char *dst) {
    char *p = dst;
    size_t i = 0;
    // Four groups a round: left to itself the compiler's loop ran a quarter
    // slower behind a call than inlined into a caller, and slower than this
    // in both places.
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
    for (; len - i >= 3; i += 3, p += 4) {
        const uint32_t group =
            uint32_t{src[i]} << 16 | uint32_t{src[i + 1]} << 8 | uint32_t{src[i + 2]};
        std::memcpy(p, &kPairs.pair[group >> 12], 2);
        std::memcpy(p + 2, &kPairs.pair[group & 4095], 2);
    }
    if (len - i == 1) {
        const uint32_t group = uint32_t{src[i]} << 16;
        p[0] = kAlphabet[group >> 18];
        p[1] = kAlphabet[(group >> 12) & 63];
        p[2] = '=';
        p[3] = '=';
        p += 4;
    } else if (len - i == 2) {
        const uint32_t group = uint32_t{src[i]} << 16 | uint32_t{src[i + 1]} << 8;
        p[0] = kAlphabet[group >> 18];
        p[1] = kAlphabet[(group >> 12) & 63];
        p[2] = kAlphabet[(group >> 6) & 63];
        p[3] = '=';
        p += 4;
    }
    *p++ = '\n';
    return static_cast<size_t>(p - dst);
}

}  // namespace

std::size_t base64_into(const unsigned char *src, std::size_t len, char *dst) {
    const size_t full = len - len % kBase64LineBytes;
    char *p = dst;
    size_t done = 0;
    // With the piece size a constant the common full line needs no tail tests.
    for (; done < full; done += kBase64LineBytes) {
        p += encode_piece(src + done, kBase64LineBytes, p);
    }
    if (done < len) {
        p += encode_piece(src + done, len - done, p);
    }
    return static_cast<size_t>(p - dst);
}

int32_t base64_encode_line(const unsigned char *src, int32_t len, char **line) {
    if (len < 0 || len > kLineBytes) {
        return -1;
    }
    const size_t count = static_cast<size_t>(len);
    // A line even of no bytes: base64_into would give no line at all.
    char *text = static_cast<char *>(std::malloc(4 * ((count + 2) / 3) + 2));
    if (text == nullptr) {
        return -1;
    }
    const size_t length = encode_piece(src, count, text);
    text[length] = '\0';
    *line = text;
    return static_cast<int32_t>(length);
}

int32_t base64_encode(const unsigned char *src, int32_t len, char **out) {
    // The whole size is known before the first line, so the text is
    // allocated once and each line written in place: appending to a growing
    // copy would make a large input cost quadratic time.
    const size_t count = static_cast<size_t>(std::max<int32_t>(len, 0));
    const size_t length = base64_length(count);
    // About 1.59e9 input bytes already give more characters than the int32_t
    // result can count.
    if (length > INT32_MAX) {
        *out = nullptr;
        return -1;
    }
    char *text = static_cast<char *>(std::malloc(length + 1));
    if (text == nullptr) {
        *out = nullptr;
        return -1;
    }
    text[base64_into(src, count, text)] = '\0';
    *out = text;
    return static_cast<int32_t>(length);
}

}  // namespace dazorid32::detail
