// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

#include <stdexcept>

#include <openssl/rand.h>

namespace dazorid32::test {

// Turns bytes into hex text and back, and draws random bytes from OpenSSL, throwing when its
// generator fails.
std::string hex(const unsigned char *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xa7 gives 'a', then '7'.
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

Bytes unhex(const std::string &text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length: " + text);
    Bytes bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // In "0aff", i = 1 takes the pair at offset 2, "ff", and stores 255.
        bytes[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

Bytes random_bytes(size_t size) {
    Bytes bytes(size);
    // An empty request skips the generator and returns no bytes.
    if (size != 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

}  // namespace dazorid32::test
