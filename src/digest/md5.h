// SPDX-License-Identifier: Apache-2.0
// MD5 (RFC 1321) over any number of pieces.
#ifndef DAZORID32_DIGEST_MD5_H
#define DAZORID32_DIGEST_MD5_H

#include <cstddef>
#include <cstdint>

namespace dazorid32::detail {

inline constexpr std::size_t kMd5Bytes = 16;

// What RFC 1321 calls the context: state, bit count and a 64-byte buffer.
struct Md5Context {
    std::uint32_t state[4];    // A, B, C, D
    std::uint32_t count[2];    // message length in bits mod 2^64, low word first
    unsigned char buffer[64];  // input waiting for a whole block
};

// Md5 is one digest in progress. Its state is wiped by final and when it
// goes away, since it holds the last partial block of the input.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void update(const unsigned char *data, std::size_t size);
    // Writes the digest and starts over.
    void final(unsigned char (&digest)[kMd5Bytes]);

private:
    Md5Context context_;
};

}  // namespace dazorid32::detail

#endif
