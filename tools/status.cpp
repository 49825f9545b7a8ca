// SPDX-License-Identifier: Apache-2.0
#include "status.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "os/platform.h"

namespace dazorid {

// Turns errors into exceptions and messages into lines on standard error. fail and misuse throw a
// Failure that differs only in its exit status, so neither returns to its caller. shown and named
// make paths fit for those messages: both scan for control characters first and rewrite the name
// only when one is found.
void fail(const std::string &message) { throw Failure(kFailed, message); }

void misuse(const std::string &message) { throw Failure(kMisuse, message); }

std::string error_text(int error) { return std::strerror(error); }

void report(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "dazorid: %s\n", message.c_str());
    // Out now, whatever buffering the C runtime gives a redirected standard
    // error (Windows' runtimes differ there): the line must not wait for a
    // flush at the process's end.
    std::fflush(stderr);
}

void warn(const std::string &message) { report("warning: " + message); }

namespace {

// One character of a name: its bytes, and whether it can be shown as it is.
struct Character {
    size_t size = 1;
    bool printable = true;
};

// The UTF-8 character at |at|, for names that are UTF-8 whatever the C
// library's locale: a malformed, overlong or surrogate sequence is one
// unprintable byte, C0 and C1 controls are unprintable, the rest is shown.
Character utf8_character_at(const std::string &text, size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {1, std::isprint(byte) != 0};
    const size_t size = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (size == 0 || byte > 0xF4 || at + size > text.size()) return {1, false};
    std::uint32_t point = byte & (0x7Fu >> size);
    for (size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {1, false};
        point = (point << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[size] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return {1, false};
    }
    return {size, point >= 0xA0};
}

// The character at |at|, in the encoding of the user's locale. A byte that
// starts no character, or an unfinished one at the end, is unprintable.
Character character_at(const std::string &text, size_t at, std::mbstate_t &state) {
    if (platform::names_in_utf8()) return utf8_character_at(text, at);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (MB_CUR_MAX == 1) return {1, std::isprint(byte) != 0};
    wchar_t wide = 0;
    const size_t got = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    if (got == static_cast<size_t>(-1) || got == 0) {
        state = std::mbstate_t{};
        return {1, false};
    }
    if (got == static_cast<size_t>(-2)) return {text.size() - at, false};
    return {got, std::iswprint(static_cast<wint_t>(wide)) != 0};
}

// The letter of a control character that $'...' writes as a letter escape.
char escape_letter(char c) {
    switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
    }
}

// What one ASCII character asks of the quoting: Special, quotes around the
// name; Plain, nothing. Compatible characters mean the same inside double
// quotes, where a name with a single quote reads better.
struct Role {
    bool special = false;
    bool compatible = false;
};

Role role_of(const std::string &text, size_t at) {
    const char c = text[at];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return {false, true};
    // clang-format off
    switch (c) {
    case '%': case '+': case ',': case '-': case '.': case '/': case ']': case '_':
        return {false, true};
    case ':':  // special only so that "NAME: reason" splits at its first colon
        return {true, true};
    case '{': case '}':
        if (text.size() != 1) return {false, false};
        return {true, true};
    case '#': case '~':
        if (at != 0) return {false, false};
        return {true, true};
    case ' ': case '\'':
        return {true, true};
    case '!': case '"': case '$': case '&': case '(': case ')': case '*': case ';': case '<':
    case '=': case '>': case '[': case '^': case '`': case '|': case '?': case '\\':
        return {true, false};
    default:
        return {false, true};  // other printable characters
    }
    // clang-format on
}

}  // namespace

std::string quoted(const std::string &text) {
    if (text.empty()) return "''";
    // What the name holds decides the form: bare, double or single quotes.
    bool special = false, all_compatible = true, single_quote = false;
    std::mbstate_t state{};
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            const bool shown_as_is = std::isprint(byte) != 0;
            const Role role = shown_as_is ? role_of(text, at) : Role{true, false};
            special = special || role.special;
            all_compatible = all_compatible && role.compatible;
            single_quote = single_quote || byte == '\'';
            ++at;
            continue;
        }
        const Character character = character_at(text, at, state);
        special = special || !character.printable;
        all_compatible = all_compatible && character.printable;
        at += character.size;
    }
    if (!special) return text;
    if (single_quote && all_compatible) return "\"" + text + "\"";

    std::string out = "'";
    bool escaping = false;  // inside a $'...' run
    state = std::mbstate_t{};
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const Character character =
            byte < 0x80 ? Character{1, std::isprint(byte) != 0} : character_at(text, at, state);
        if (!character.printable) {
            out += escaping ? "\\" : "'$'\\";
            escaping = true;
            if (const char letter = escape_letter(text[at]); letter != 0) {
                out += letter;
            } else {
                for (size_t k = 0; k < character.size; ++k) {
                    const auto b = static_cast<unsigned char>(text[at + k]);
                    out += static_cast<char>('0' + (b >> 6));
                    out += static_cast<char>('0' + ((b >> 3) & 7));
                    out += static_cast<char>('0' + (b & 7));
                    if (k + 1 < character.size) out += '\\';
                }
            }
        } else if (text[at] == '\'') {
            // Closes what is open, a quoted quote, and opens again.
            out += "'\\''";
            escaping = false;
        } else {
            if (escaping) out += "''";
            escaping = false;
            out.append(text, at, character.size);
        }
        at += character.size;
    }
    return out + "'";
}

std::string shown(const std::string &path) { return quoted(path == "-" ? "standard input" : path); }

}  // namespace dazorid
