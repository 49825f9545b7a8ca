// SPDX-License-Identifier: Apache-2.0
#include "status.h"

#include <cstdio>
#include <cstring>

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
}

void warn(const std::string &message) { report("warning: " + message); }

namespace {

bool needs_escapes(const std::string &path) {
    for (char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters; as it is, UTF-8 names pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

std::string escaped(const std::string &path) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                text += "\\x";
                // High digit first: byte 0x1b becomes \x1b.
                text += kHex[byte >> 4];
                text += kHex[byte & 15];
            } else {
                text += c;
            }
        }
    }
    return text + "\"";
}

}  // namespace

std::string shown(const std::string &path) {
    if (path == "-") return "standard input";
    return needs_escapes(path) ? escaped(path) : "'" + path + "'";
}

std::string named(const std::string &path) {
    if (path.empty() || path == "-") return shown(path);
    return needs_escapes(path) ? escaped(path) : path;
}

}  // namespace dazorid
