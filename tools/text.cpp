// SPDX-License-Identifier: Apache-2.0
#include "text.h"

#include <array>
#include <cctype>

#include "common/wipe.h"
#include "text/base64.h"

namespace dazorid {

namespace {

// The value of each base64 character, -1 for every other byte.
constexpr std::array<int, 256> make_values() {
    std::array<int, 256> values{};
    // Zero is the value of the alphabet's first character, so unlisted bytes need a mark of their
    // own.
    for (int &value : values) value = -1;
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(dazorid32::detail::kBase64Alphabet[i])] = i;
    }
    return values;
}
constexpr std::array<int, 256> kValues = make_values();

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
bool is_base64_alphabet(char c) { return kValues[static_cast<unsigned char>(c)] >= 0; }

std::string base64_lines(const unsigned char *data, size_t size) {
    std::string text(dazorid32::detail::base64_length(size), '\0');
    dazorid32::detail::base64_into(data, size, text.data());
    return text;
}

// A group may straddle two calls: group_, filled_ and padding_ carry it over, so pieces must come
// in order and finish must follow the last. On false, the bytes decoded before the bad character
// are already in |out|.
bool Base64Decoder::feed(std::string_view text, Buffer &out) {
    // Decoded bytes gather here and go to |out| in one append per piece.
    unsigned char bytes[3 * 256];
    const dazorid32::detail::Wipe<decltype(bytes)> wipe_bytes(bytes);
    size_t held = 0;
    auto flush = [&] {
        out.append(bytes, held);
        held = 0;
    };
    for (char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            // Padding only completes a group of two or three characters.
            ++padding_;
            // In "QQ==" the sums are 3 and 4, which pass; "Q=" gives 2, and a "=" right after a
            // full group gives 1.
            if (filled_ + padding_ < 3 || filled_ + padding_ > 4) {
                flush();
                return false;
            }
            continue;
        }
        const int value = kValues[static_cast<unsigned char>(c)];
        // Once padding has begun, only whitespace and more padding may follow.
        if (value < 0 || padding_ > 0) {
            flush();
            return false;
        }
        group_ = group_ << 6 | static_cast<unsigned long>(value);
        if (++filled_ == 4) {
            bytes[held++] = static_cast<unsigned char>(group_ >> 16);
            bytes[held++] = static_cast<unsigned char>(group_ >> 8);
            bytes[held++] = static_cast<unsigned char>(group_);
            group_ = 0;
            filled_ = 0;
            // The buffer's size is a multiple of three, so whole groups fill it exactly.
            if (held == sizeof bytes) flush();
        }
    }
    flush();
    return true;
}

bool Base64Decoder::finish(Buffer &out) {
    // Without padding, a group left incomplete is an error.
    if (padding_ == 0) return filled_ == 0;
    if (filled_ + padding_ != 4) return false;
    // Zero bits stand in for the padded places: "QQ==" holds 1040, shifted by 12 to 0x410000,
    // whose top byte is 0x41.
    const unsigned long bits = group_ << (6 * padding_);
    const unsigned char bytes[2] = {static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>(bits >> 8)};
    out.append(bytes, filled_ == 3 ? 2 : 1);
    group_ = 0;
    filled_ = 0;
    padding_ = 0;
    return true;
}

bool base64_decode(std::string_view text, Buffer &out) {
    Base64Decoder decoder;
    return decoder.feed(text, out) && decoder.finish(out);
}

// The result views the caller's characters, so it must not outlive them; all-blank text gives an
// empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace dazorid
