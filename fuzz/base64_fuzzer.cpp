// SPDX-License-Identifier: Apache-2.0
// The base64 line encoder against OpenSSL's EVP_EncodeBlock.
//
// Input: arbitrary bytes, encoded whole by base64_encode; a piece of
// size % 64 bytes of them (0 to 63, so both sides of the 57-byte limit) also
// goes through base64_encode_line; and base64_into, under both and under the
// tool and the key text, encodes them whole and in two parts split at a
// multiple of 57 bytes, as the tool writes a long text segment by segment.
//
// Checked: the result counts the text, which is NUL-terminated right behind
// it; every line ends in a line feed, all but the last hold 76 characters and
// the last 1 to 76; with the line feeds taken out the text is EVP's encoding.
// base64_into writes base64_length bytes and not one more, the same text,
// and the texts of the two parts join into it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "text/base64.h"

using namespace dazorid32::fuzz;
using dazorid32::detail::base64_encode;
using dazorid32::detail::base64_encode_line;
using dazorid32::detail::base64_into;
using dazorid32::detail::base64_length;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    char *text = nullptr;
    const int32_t length = base64_encode(data, static_cast<int32_t>(size), &text);
    FUZZ_CHECK(text != nullptr);
    const size_t lines = (size + 56) / 57;
    FUZZ_CHECK(length == static_cast<int32_t>(4 * ((size + 2) / 3) + lines));
    FUZZ_CHECK(std::strlen(text) == static_cast<size_t>(length));

    std::string joined;
    size_t start = 0, seen = 0;
    for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
        if (text[i] != '\n') continue;
        const size_t line = i - start;
        ++seen;
        FUZZ_CHECK(line >= 1 && line <= 76);
        FUZZ_CHECK(line == 76 || seen == lines);
        joined.append(text + start, line);
        start = i + 1;
    }
    FUZZ_CHECK(seen == lines);
    FUZZ_CHECK(start == static_cast<size_t>(length));
    FUZZ_CHECK(joined == evp_encode_block(data, size));

    std::string into(base64_length(size) + 1, '#');
    FUZZ_CHECK(base64_into(data, size, into.data()) == base64_length(size));
    FUZZ_CHECK(into.back() == '#');
    into.pop_back();
    FUZZ_CHECK(into == text);
    const size_t split = size == 0 ? 0 : data[0] % (size / 57 + 1) * 57;
    std::string parts(base64_length(split) + base64_length(size - split), '#');
    const size_t first = base64_into(data, split, parts.data());
    FUZZ_CHECK(first + base64_into(data + split, size - split, parts.data() + first) ==
               into.size());
    FUZZ_CHECK(parts == into);
    std::free(text);

    const size_t piece = size % 64;
    char *line = nullptr;
    const int32_t got = base64_encode_line(data, static_cast<int32_t>(piece), &line);
    if (piece > 57) {
        FUZZ_CHECK(got == -1);
        FUZZ_CHECK(line == nullptr);
        return 0;
    }
    const std::string want = evp_encode_block(data, piece) + "\n";
    FUZZ_CHECK(line != nullptr);
    FUZZ_CHECK(got == static_cast<int32_t>(want.size()));
    FUZZ_CHECK(std::strlen(line) == want.size() && want == line);
    std::free(line);
    return 0;
}
