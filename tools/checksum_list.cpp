// SPDX-License-Identifier: Apache-2.0
#include "checksum_list.h"

namespace dazorid {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly the digits of one digest, up to the end of the text or a NUL.
bool is_digest(std::string_view text) {
    if (text.size() < kHexDigits) return false;
    for (std::size_t i = 0; i < kHexDigits; ++i) {
        if (!is_hex_digit(text[i])) return false;
    }
    return text.size() == kHexDigits || text[kHexDigits] == '\0';
}

// An unescaped name ends at a NUL, as it does for the tools that wrote the
// line, which handle names as C strings.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// MD5 (NAME) = HEX, from just behind the parenthesis. NAME ends at the last
// closing parenthesis of the line, so names may hold parentheses too.
bool parse_tag(std::string_view rest, bool escaped_name, Entry &entry) {
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return false;
    const std::string_view name = rest.substr(0, close);
    if (escaped_name) {
        if (!list_unescaped(name, entry.name)) return false;
    } else {
        entry.name.assign(up_to_nul(name));
    }
    std::size_t i = close + 1;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    if (i == rest.size() || rest[i] != '=') return false;
    ++i;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    entry.hex = rest.substr(i, kHexDigits);
    return is_digest(rest.substr(i));
}

}  // namespace

bool has_escapable(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

std::string list_escaped(std::string_view name) {
    std::string out;
    for (char c : name) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool list_unescaped(std::string_view name, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\0') return false;
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size()) return false;
        switch (name[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

std::string checksum_line(std::string_view hex, std::string_view name, LineForm form,
                          bool escape_names) {
    const bool escape = escape_names && has_escapable(name);
    std::string line = escape ? "\\" : "";
    const std::string shown = escape ? list_escaped(name) : std::string(name);
    if (form == LineForm::Tag) {
        line += "MD5 (";
        line += shown;
        line += ") = ";
        line += hex;
    } else {
        line += hex;
        line += form == LineForm::Binary ? " *" : "  ";
        line += shown;
    }
    return line;
}

bool ChecksumLines::parse(std::string_view line, Entry &entry) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    const bool escaped_name = i < line.size() && line[i] == '\\';
    if (escaped_name) ++i;

    const std::string_view rest = line.substr(i);
    if (rest.starts_with("MD5")) {
        std::size_t k = 3;
        if (k < rest.size() && rest[k] == ' ') ++k;
        if (k == rest.size() || rest[k] != '(') return false;
        return parse_tag(rest.substr(k + 1), escaped_name, entry);
    }

    // The digest, one blank, and at least one character more.
    if (rest.size() < kHexDigits + 2 + (rest.starts_with('\\') ? 1 : 0)) return false;
    if (!is_blank(rest[kHexDigits])) return false;
    entry.hex = rest.substr(0, kHexDigits);
    if (!is_digest(entry.hex)) return false;
    std::size_t at = kHexDigits + 1;
    if (rest.size() - at == 1 || (rest[at] != ' ' && rest[at] != '*')) {
        if (spacing_ == Spacing::Marked) return false;
        spacing_ = Spacing::Single;
    } else if (spacing_ != Spacing::Single) {
        spacing_ = Spacing::Marked;
        ++at;  // the text or binary marker, which means nothing here
    }
    const std::string_view name = rest.substr(at);
    if (escaped_name) return list_unescaped(name, entry.name);
    entry.name.assign(up_to_nul(name));
    return true;
}

}  // namespace dazorid
