// SPDX-License-Identifier: Apache-2.0
// Byte strings, their hex text, and random bytes that do not come from the
// library.
#ifndef DAZORID32_TESTS_SUPPORT_BYTES_H
#define DAZORID32_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <string>
#include <vector>

namespace dazorid32::test {

using Bytes = std::vector<unsigned char>;

// Lower-case hex, two digits a byte.
std::string hex(const unsigned char *data, size_t size);
inline std::string hex(const Bytes &bytes) { return hex(bytes.data(), bytes.size()); }
// The bytes of |text|, two hex digits each; throws on an odd length.
Bytes unhex(const std::string &text);

// Bytes from OpenSSL's generator, drawn directly rather than through the
// library.
Bytes random_bytes(size_t size);

}  // namespace dazorid32::test

#endif
