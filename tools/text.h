// SPDX-License-Identifier: Apache-2.0
// Base64 for ciphertext and key text, and the trimming of text lines.
#ifndef DAZORID_TOOLS_TEXT_H
#define DAZORID_TOOLS_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "buffer.h"

namespace dazorid {

// base64_lines is the library's base64_into as a string: RFC 4648 base64 in
// lines of 76 characters, each ended by a line feed. Text of successive
// pieces whose sizes are multiples of 57 bytes (one line) joins into the
// text of the whole.
std::string base64_lines(const unsigned char *data, size_t size);

// Base64Decoder decodes base64 text that comes in pieces, split anywhere,
// skipping white space (space, tab, line feed, carriage return, form feed,
// vertical tab) wherever it is.
class Base64Decoder {
public:
    // Appends the bytes of |text| to |out|; false when the text so far is
    // not base64 (a character outside the alphabet, padding in the middle).
    bool feed(std::string_view text, Buffer &out);
    // Whether the text ended where base64 may end: after a whole group of
    // four characters, padding included.
    bool complete() const { return filled_ == 0 || filled_ + padding_ == 4; }
    // Appends the bytes of a final padded group; false when the text ended
    // in the middle of a group.
    bool finish(Buffer &out);

private:
    unsigned long group_ = 0;
    int filled_ = 0;   // characters in |group_|
    int padding_ = 0;  // '=' seen so far
};

// base64_decode decodes the whole of |text| with a Base64Decoder and
// appends the bytes to |out|. Returns false when it is not base64 (a
// character outside the alphabet, a length that is not a multiple of four,
// padding anywhere but at the end).
bool base64_decode(std::string_view text, Buffer &out);

// is_base64_alphabet tells whether |c| is one of the 64 characters (no '=').
bool is_base64_alphabet(char c);

// trim drops white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace dazorid

#endif
