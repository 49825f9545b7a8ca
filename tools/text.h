// SPDX-License-Identifier: Apache-2.0
// Base64 for ciphertext and key text, and the trimming of text lines.
#ifndef DAZORID_TOOLS_TEXT_H
#define DAZORID_TOOLS_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "buffer.h"

namespace dazorid {

// base64_lines encodes |size| bytes as RFC 4648 base64 in lines of 76
// characters, each ended by a line feed.
std::string base64_lines(const unsigned char *data, size_t size);

// base64_decode decodes |text|, skipping white space anywhere in it, and
// appends the bytes to |out|. Returns false when the rest is not base64 (a
// character outside the alphabet, a length that is not a multiple of four,
// padding anywhere but at the end).
bool base64_decode(std::string_view text, Buffer &out);

// is_base64_alphabet tells whether |c| is one of the 64 characters (no '=').
bool is_base64_alphabet(char c);

// trim drops white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace dazorid

#endif
