// SPDX-License-Identifier: Apache-2.0
// The lines of checksum lists, as md5 writes and reads them: every form the
// usual checksum tools write, names with line breaks escaped. Pure functions
// over text, since lists are outside input: a fuzz target reads them here.
#ifndef DAZORID_TOOLS_CHECKSUM_LIST_H
#define DAZORID_TOOLS_CHECKSUM_LIST_H

#include <cstddef>
#include <string>
#include <string_view>

namespace dazorid {

// The hex digits of one MD5 digest.
inline constexpr std::size_t kHexDigits = 32;

// What one checksum line says: the digest as written, and the file's name.
struct Entry {
    std::string hex;
    std::string name;
};

enum class LineForm {
    Text,    // HEX  NAME
    Binary,  // HEX *NAME
    Tag,     // MD5 (NAME) = HEX
};

// Whether |name| holds a line break, a carriage return or a backslash: its
// line is then written with escapes and starts with a backslash, so that
// every line stays one entry and reads back as the same name.
bool has_escapable(std::string_view name);
// |name| with those three escaped (\\, \n, \r).
std::string list_escaped(std::string_view name);
// Undoes list_escaped() into |out|; false for any other escape, a backslash
// at the end, or a NUL, which no file name holds.
bool list_unescaped(std::string_view name, std::string &out);

// checksum_line is the line for |hex| and |name| in |form|, without its end:
// escaped when |escape_names| is set and the name needs it.
std::string checksum_line(std::string_view hex, std::string_view name, LineForm form,
                          bool escape_names);

// ChecksumLines reads the lines of one list in any of the forms:
//   HEX  NAME    HEX *NAME    HEX NAME    MD5 (NAME) = HEX
// each behind blanks, and behind a backslash when NAME is escaped. Lines of
// one space between digest and name (as some systems write them) and of the
// usual two characters are not mixed: the first such line of a list decides
// for all that follow, so that a name with a leading blank or '*' cannot
// pass for the other form. A new list needs a new ChecksumLines.
class ChecksumLines {
public:
    // False when |line| is no checksum line; |entry| is then unspecified.
    bool parse(std::string_view line, Entry &entry);

private:
    enum class Spacing { Unknown, Single, Marked } spacing_ = Spacing::Unknown;
};

}  // namespace dazorid

#endif
