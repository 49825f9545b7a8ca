// SPDX-License-Identifier: Apache-2.0
// MD5 (RFC 1321) over any number of pieces.
//
// The code keeps the shape of the RFC's reference implementation: a context
// with state, bit count and a 64-byte buffer, MD5Init / MD5Update / MD5Final
// around MD5Transform, and its own little-endian Encode / Decode, byte copy
// and byte fill. Only the transform is written for speed, because it is where
// all of the time goes; the rest runs once or twice per piece.
//
// The names are the RFC's, so they live in an anonymous namespace: OpenSSL
// has an MD5_CTX of its own, and none of this may reach the symbol table.
#include "digest/md5.h"

#include <bit>
#include <cstdint>

#include <openssl/crypto.h>

#include "common/wipe.h"

namespace dazorid32::detail {
namespace {

using MD5_CTX = Md5Context;

constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// One 0x80 byte and zeros: the padding is always a prefix of this block.
constexpr unsigned char PADDING[64] = {0x80};

void MD5_memcpy(unsigned char *output, const unsigned char *input, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) output[i] = input[i];
}

void MD5_memset(unsigned char *output, unsigned char value, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) output[i] = value;
}

// Stores words least significant byte first; len is a multiple of 4.
void Encode(unsigned char *output, const uint32_t *input, uint32_t len) {
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i]);
        output[j + 1] = static_cast<unsigned char>(input[i] >> 8);
        output[j + 2] = static_cast<unsigned char>(input[i] >> 16);
        output[j + 3] = static_cast<unsigned char>(input[i] >> 24);
    }
}

// Reads bytes one at a time, so the input needs no alignment. GCC and Clang
// merge the four byte loads of a word into one load on little-endian targets,
// but only in straight-line code: left a loop, GCC vectorises it into a long
// run of shuffles, hence the unrolling. Clang unrolls it by itself.
inline void Decode(uint32_t *output, const unsigned char *input, uint32_t len) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 16
#endif
    for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        output[i] = static_cast<uint32_t>(input[j]) | static_cast<uint32_t>(input[j + 1]) << 8 |
                    static_cast<uint32_t>(input[j + 2]) << 16 |
                    static_cast<uint32_t>(input[j + 3]) << 24;
    }
}

// Zeroes the decoded words of a block. The empty asm statement claims to
// read them, so the stores of zeros cannot be dropped as dead. That costs four
// vector stores per block; OPENSSL_cleanse here, a call and a byte loop per
// block, measured about 5% of the throughput.
inline void wipe_words(uint32_t (&x)[16]) {
    MD5_memset(reinterpret_cast<unsigned char *>(x), 0, sizeof x);
#if defined(__GNUC__)
    __asm__ __volatile__("" : : "m"(x));
#else
    OPENSSL_cleanse(x, sizeof x);
#endif
}

// MD5 is one long chain of dependent steps, so its speed is the number of
// operations between the newest word b and the next one. Each step below first
// adds what does not depend on b (message word, constant, the part of the
// round function made of c and d), and early() pins that sum: Clang would
// otherwise move the constant behind the round function and fold G and H back
// into forms with one more operation on the chain, about 15% slower.
inline uint32_t early(uint32_t value) {
#if defined(__GNUC__)
    __asm__("" : "+r"(value));
#endif
    return value;
}

// F(b,c,d) = (b & c) | (~b & d) picks c or d by b: d ^ (b & (c ^ d)).
inline void FF(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = early(a + x + ac);
    a += d ^ (b & early(c ^ d));
    a = std::rotl(a, s) + b;
}

// G(b,c,d) = (b & d) | (c & ~d): the halves share no bit, so the or is an add
// and c & ~d goes in before b is known. One and, one add on the chain, where
// c ^ (d & (b ^ c)) has three operations (measured 10% slower).
inline void GG(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = early(a + x + ac + (c & ~d));
    a += b & d;
    a = std::rotl(a, s) + b;
}

inline void HH(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = early(a + x + ac);
    a += b ^ early(c ^ d);
    a = std::rotl(a, s) + b;
}

inline void II(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = early(a + x + ac);
    a += c ^ (b | ~d);
    a = std::rotl(a, s) + b;
}

// Transforms one block where it lies: in the caller's memory for every whole
// block but the first, so the input is read once. Inlined into the block loop
// of MD5Update, the state stays in registers from block to block (about 5%).
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline void
MD5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    Decode(x, block, 64);

    // Round 1
    FF(a, b, c, d, x[0], S11, 0xd76aa478);
    FF(d, a, b, c, x[1], S12, 0xe8c7b756);
    FF(c, d, a, b, x[2], S13, 0x242070db);
    FF(b, c, d, a, x[3], S14, 0xc1bdceee);
    FF(a, b, c, d, x[4], S11, 0xf57c0faf);
    FF(d, a, b, c, x[5], S12, 0x4787c62a);
    FF(c, d, a, b, x[6], S13, 0xa8304613);
    FF(b, c, d, a, x[7], S14, 0xfd469501);
    FF(a, b, c, d, x[8], S11, 0x698098d8);
    FF(d, a, b, c, x[9], S12, 0x8b44f7af);
    FF(c, d, a, b, x[10], S13, 0xffff5bb1);
    FF(b, c, d, a, x[11], S14, 0x895cd7be);
    FF(a, b, c, d, x[12], S11, 0x6b901122);
    FF(d, a, b, c, x[13], S12, 0xfd987193);
    FF(c, d, a, b, x[14], S13, 0xa679438e);
    FF(b, c, d, a, x[15], S14, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], S21, 0xf61e2562);
    GG(d, a, b, c, x[6], S22, 0xc040b340);
    GG(c, d, a, b, x[11], S23, 0x265e5a51);
    GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], S21, 0xd62f105d);
    GG(d, a, b, c, x[10], S22, 0x02441453);
    GG(c, d, a, b, x[15], S23, 0xd8a1e681);
    GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], S21, 0x21e1cde6);
    GG(d, a, b, c, x[14], S22, 0xc33707d6);
    GG(c, d, a, b, x[3], S23, 0xf4d50d87);
    GG(b, c, d, a, x[8], S24, 0x455a14ed);
    GG(a, b, c, d, x[13], S21, 0xa9e3e905);
    GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
    GG(c, d, a, b, x[7], S23, 0x676f02d9);
    GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], S31, 0xfffa3942);
    HH(d, a, b, c, x[8], S32, 0x8771f681);
    HH(c, d, a, b, x[11], S33, 0x6d9d6122);
    HH(b, c, d, a, x[14], S34, 0xfde5380c);
    HH(a, b, c, d, x[1], S31, 0xa4beea44);
    HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
    HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
    HH(b, c, d, a, x[10], S34, 0xbebfbc70);
    HH(a, b, c, d, x[13], S31, 0x289b7ec6);
    HH(d, a, b, c, x[0], S32, 0xeaa127fa);
    HH(c, d, a, b, x[3], S33, 0xd4ef3085);
    HH(b, c, d, a, x[6], S34, 0x04881d05);
    HH(a, b, c, d, x[9], S31, 0xd9d4d039);
    HH(d, a, b, c, x[12], S32, 0xe6db99e5);
    HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
    HH(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], S41, 0xf4292244);
    II(d, a, b, c, x[7], S42, 0x432aff97);
    II(c, d, a, b, x[14], S43, 0xab9423a7);
    II(b, c, d, a, x[5], S44, 0xfc93a039);
    II(a, b, c, d, x[12], S41, 0x655b59c3);
    II(d, a, b, c, x[3], S42, 0x8f0ccc92);
    II(c, d, a, b, x[10], S43, 0xffeff47d);
    II(b, c, d, a, x[1], S44, 0x85845dd1);
    II(a, b, c, d, x[8], S41, 0x6fa87e4f);
    II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    II(c, d, a, b, x[6], S43, 0xa3014314);
    II(b, c, d, a, x[13], S44, 0x4e0811a1);
    II(a, b, c, d, x[4], S41, 0xf7537e82);
    II(d, a, b, c, x[11], S42, 0xbd3af235);
    II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    II(b, c, d, a, x[9], S44, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;

    wipe_words(x);
}

void MD5Init(MD5_CTX *context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX *context, const unsigned char *input, uint32_t inputLen) {
    uint32_t index = (context->count[0] >> 3) & 0x3F;

    if ((context->count[0] += inputLen << 3) < (inputLen << 3)) context->count[1]++;
    context->count[1] += inputLen >> 29;

    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    if (inputLen >= partLen) {
        MD5_memcpy(&context->buffer[index], input, partLen);
        MD5Transform(context->state, context->buffer);
        // The RFC tests i + 63 < inputLen, which wraps for inputs near 2^32
        // bytes when the buffer was partly full; inputLen - i cannot wrap,
        // because i never passes inputLen.
        for (i = partLen; inputLen - i > 63; i += 64) MD5Transform(context->state, &input[i]);
        index = 0;
    }

    MD5_memcpy(&context->buffer[index], input + i, inputLen - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX *context) {
    // Zeroes the context as this function returns, once the digest is out.
    Wipe wipe_context(*context);

    unsigned char bits[8];
    Encode(bits, context->count, 8);

    const uint32_t index = (context->count[0] >> 3) & 0x3f;
    const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
    MD5Update(context, PADDING, padLen);
    MD5Update(context, bits, 8);

    Encode(digest, context->state, 16);
}

// With few registers (32-bit x86 and Arm) the compiler keeps message words
// of the transform in spill slots of MD5Update's frame, which no wipe of the
// code's own can name. A frame at least as large, laid where that one was
// by a call from the same caller, is zeroed after each call instead.
#if UINTPTR_MAX == 0xffffffffu
[[gnu::noinline]] void wipe_spilled_words() {
    unsigned char frame[1024];
    OPENSSL_cleanse(frame, sizeof frame);
}
#else
inline void wipe_spilled_words() {}
#endif

}  // namespace

Md5::Md5() { MD5Init(&context_); }

Md5::~Md5() { OPENSSL_cleanse(&context_, sizeof context_); }

void Md5::update(const unsigned char *data, std::size_t size) {
    // The RFC counts a piece in 32 bits. Longer pieces go in parts of a
    // whole number of blocks, so that every part but the first is
    // transformed where it lies.
    constexpr std::size_t kPart = std::size_t{1} << 31;
    while (size > kPart) {
        MD5Update(&context_, data, static_cast<uint32_t>(kPart));
        data += kPart;
        size -= kPart;
    }
    MD5Update(&context_, data, static_cast<uint32_t>(size));
    wipe_spilled_words();
}

void Md5::final(unsigned char (&digest)[kMd5Bytes]) {
    MD5Final(digest, &context_);
    wipe_spilled_words();
    MD5Init(&context_);
}

}  // namespace dazorid32::detail
