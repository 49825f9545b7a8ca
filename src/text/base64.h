/* SPDX-License-Identifier: Apache-2.0 */
// Base64 text cut into lines of 76 characters, each ended by a line feed.
#ifndef DAZORID32_TEXT_BASE64_H
#define DAZORID32_TEXT_BASE64_H

#include <cstddef>
#include <cstdint>

namespace dazorid32::detail {

inline constexpr std::size_t kBase64LineBytes = 57;

// The RFC 4648 alphabet, each character at its value.
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// base64_length is the length of the text of |len| bytes:
// 4 * ceil(len / 3) characters and ceil(len / 57) line feeds.
constexpr std::size_t base64_length(std::size_t len) {
    return 4 * ((len + 2) / 3) + (len + kBase64LineBytes - 1) / kBase64LineBytes;
}

// base64_into writes the text of the |len| bytes at |src| at |dst|: a line
// for each successive piece of 57 bytes (the last one shorter), each line
// 4 * ceil(piece / 3) characters, '=' padded, and a line feed; no NUL.
// Returns base64_length(len). Every encoder of the library and the tool is
// this one; it allocates nothing, so it also serves secrets kept in the
// caller's memory, and text of pieces whose sizes are multiples of 57 bytes
// joins into the text of the whole.
std::size_t base64_into(const unsigned char *src, std::size_t len, char *dst);

// base64_encode_line encodes the |len| bytes at |src|, 0 to 57, as one line:
// 4 * ceil(len / 3) characters of the RFC 4648 alphabet, '=' padded, then a
// line feed and a NUL. It stores the new line, allocated with malloc and freed
// by the caller, in *line and returns its length with the line feed and
// without the NUL. Returns -1 and leaves *line unchanged when |len| is
// negative or above 57, or when the allocation fails.
int32_t base64_encode_line(const unsigned char *src, int32_t len, char **line);

// base64_encode encodes the |len| bytes at |src| as base64_into does; a
// |len| of 0 or less gives the empty text. It stores the new NUL-terminated text, allocated with malloc
// and freed by the caller, in *out and returns its length without the NUL:
// 4 * ceil(len / 3) + ceil(len / 57). Returns -1 and stores a null pointer in
// *out when that length does not fit in int32_t or the allocation fails.
int32_t base64_encode(const unsigned char *src, int32_t len, char **out);

}  // namespace dazorid32::detail

#endif
