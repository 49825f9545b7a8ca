// SPDX-License-Identifier: Apache-2.0
// Names of files as the core and the tool take them apart and make them up:
// the one split of a name into its directory and its last part, and the one
// source of fresh names that no other program can guess.
#ifndef DAZORID32_FS_NAMES_H
#define DAZORID32_FS_NAMES_H

#include <cerrno>
#include <cstddef>
#include <string>

#include <openssl/rand.h>

namespace dazorid32::detail {

// Temporary names start with this, so that a user who finds one after a
// SIGKILL or a crash knows whose it is.
inline constexpr char kTemporaryPrefix[] = ".dazorid-";
// Random letters in a temporary name: 62^12 names, about 71 bits.
inline constexpr std::size_t kTemporaryLetters = 12;

template <typename Char>
constexpr bool is_name_separator(Char c) {
#ifdef _WIN32
    return c == Char('/') || c == Char('\\');
#else
    return c == Char('/');
#endif
}

template <typename Char>
struct NameParts {
    // The directory that holds the name, as it can be opened: "." for a bare
    // name, a root ("/", "C:\") kept whole, other trailing separators gone.
    std::basic_string<Char> directory;
    // The last part: empty for a name that ends in a separator or is a root,
    // which names a directory and never a file.
    std::basic_string<Char> leaf;
};

// split_name takes |name| apart where the system would look it up: the
// directory is everything before the last separator (on Windows also
// before "C:"), so "a//b" is "a" and "b", "a/b/" is "a/b" and "", "/x" is
// "/" and "x", and "/" is "/" and "".
template <typename Char>
NameParts<Char> split_name(const std::basic_string<Char> &name) {
    std::size_t leaf_at = name.size();
    while (leaf_at > 0 && !is_name_separator(name[leaf_at - 1])) {
#ifdef _WIN32
        if (leaf_at == 2 && name[1] == Char(':')) break;  // "C:x": x in C:'s current directory
#endif
        --leaf_at;
    }
    NameParts<Char> parts{name.substr(0, leaf_at), name.substr(leaf_at)};
    std::size_t root = !parts.directory.empty() && is_name_separator(parts.directory[0]) ? 1 : 0;
#ifdef _WIN32
    if (parts.directory.size() >= 2 && parts.directory[1] == Char(':')) {
        root = parts.directory.size() >= 3 && is_name_separator(parts.directory[2]) ? 3 : 2;
    }
#endif
    while (parts.directory.size() > root && is_name_separator(parts.directory.back())) {
        parts.directory.pop_back();
    }
    if (parts.directory.empty()) parts.directory = std::basic_string<Char>(1, Char('.'));
    return parts;
}

// append_random_letters appends |count| letters and digits from the random
// source of keys to |name|: a name that another program can guess is a name
// it can take first. 0, or EIO when the random source fails.
template <typename Char>
int append_random_letters(std::basic_string<Char> &name, std::size_t count) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[32];
    while (count > 0) {
        const std::size_t now = count < sizeof random ? count : sizeof random;
        if (RAND_bytes(random, static_cast<int>(now)) != 1) return EIO;
        for (std::size_t i = 0; i < now; ++i) {
            name += static_cast<Char>(kLetters[random[i] % (sizeof kLetters - 1)]);
        }
        count -= now;
    }
    return 0;
}

// temporary_name makes a fresh hidden name for a file on its way to its
// own name: kTemporaryPrefix, then random letters.
template <typename Char>
int temporary_name(std::basic_string<Char> &name) {
    name.clear();
    for (const char *c = kTemporaryPrefix; *c != '\0'; ++c) name += static_cast<Char>(*c);
    return append_random_letters(name, kTemporaryLetters);
}

}  // namespace dazorid32::detail

#endif
