// SPDX-License-Identifier: Apache-2.0
#include "text.h"

#include <array>
#include <cctype>

namespace dazorid {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

// The value of each base64 character, -1 for every other byte.
constexpr std::array<int, 256> make_values() {
    std::array<int, 256> values{};
    for (int &value : values) value = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
    return values;
}
constexpr std::array<int, 256> kValues = make_values();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_base64_alphabet(char c) { return kValues[static_cast<unsigned char>(c)] >= 0; }

std::string base64_lines(const unsigned char *data, size_t size) {
    std::string text;
    const size_t chars = (size + 2) / 3 * 4;
    text.reserve(chars + chars / kLineLength + 1);
    size_t column = 0;
    auto put = [&](char c) {
        text.push_back(c);
        if (++column == kLineLength) {
            text.push_back('\n');
            column = 0;
        }
    };
    for (size_t i = 0; i < size; i += 3) {
        const size_t left = size - i;
        const unsigned long group = static_cast<unsigned long>(data[i]) << 16 |
                                    (left > 1 ? static_cast<unsigned long>(data[i + 1]) << 8 : 0) |
                                    (left > 2 ? static_cast<unsigned long>(data[i + 2]) : 0);
        put(kAlphabet[group >> 18 & 63]);
        put(kAlphabet[group >> 12 & 63]);
        put(left > 1 ? kAlphabet[group >> 6 & 63] : '=');
        put(left > 2 ? kAlphabet[group & 63] : '=');
    }
    if (column != 0) text.push_back('\n');
    return text;
}

bool base64_decode(std::string_view text, Buffer &out) {
    unsigned long group = 0;
    int filled = 0;   // characters in |group|
    int padding = 0;  // '=' seen so far
    for (char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            // Padding only completes a group of two or three characters.
            if (filled + padding < 2) return false;
            ++padding;
            if (filled + padding > 4) return false;
            continue;
        }
        const int value = kValues[static_cast<unsigned char>(c)];
        if (value < 0 || padding > 0) return false;
        group = group << 6 | static_cast<unsigned long>(value);
        if (++filled == 4) {
            const unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16),
                                            static_cast<unsigned char>(group >> 8),
                                            static_cast<unsigned char>(group)};
            out.append(bytes, 3);
            group = 0;
            filled = 0;
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) return false;
        const unsigned long bits = group << (6 * padding);
        const unsigned char bytes[2] = {static_cast<unsigned char>(bits >> 16),
                                        static_cast<unsigned char>(bits >> 8)};
        out.append(bytes, filled == 3 ? 2 : 1);
        return true;
    }
    return filled == 0;
}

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
