// SPDX-License-Identifier: Apache-2.0
// md5: checksum lines and their verification, in the line forms and with the
// messages and exit statuses of the usual checksum tools, so that lists and
// the scripts that read them can be exchanged with those tools.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

#include "command.h"
#include "dazorid32.h"
#include "hex.h"
#include "file_io.h"
#include "platform.h"
#include "status.h"

namespace {

using namespace dazorid;

constexpr size_t kDigestBytes = 16;
constexpr size_t kHexDigits = 2 * kDigestBytes;
// A checksum list is text; this is far more than any list needs.
constexpr size_t kMaxList = size_t{1} << 30;

// --- Input -------------------------------------------------------------------

// MD5Digest takes its whole input in one buffer, so every input is held
// whole, and none may grow past what one call takes.
constexpr size_t kMaxInput = UINT32_MAX;
const std::string kTooLarge =
    "one MD5Digest call takes at most 4294967295 bytes, and the library has no way to "
    "digest a file in parts";
// Small enough that a read of a large file shows progress and can be
// interrupted, large enough that the calls cost nothing.
constexpr size_t kReadStep = size_t{1} << 20;

[[noreturn]] void cannot_read(const std::string &path, int error) {
    fail(named(path) + ": " + error_text(error));
}

[[noreturn]] void too_large(const std::string &path, const std::string &size) {
    fail(shown(path) + " is too large (" + size + "): " + kTooLarge);
}

// The bytes of one read beyond the expected size, wiped however the read ends.
struct Chunk {
    unsigned char bytes[65536];
    ~Chunk() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Reads |file| to its end. The |expected| bytes of a regular file go straight
// to their place in a buffer of that size; whatever comes beyond them, and
// everything from a pipe or a device, grows the buffer up to the limit and
// no further, so an endless input costs the limit and one read.
Buffer read_all(const std::string &path, const platform::File &file, size_t expected) {
    Buffer buffer;
    buffer.resize(expected);
    size_t done = 0;
    while (done < expected) {
        size_t got = 0;
        if (const int error =
                file.read(buffer.data() + done, std::min(kReadStep, expected - done), got)) {
            cannot_read(path, error);
        }
        if (got == 0) break;
        done += got;
    }
    buffer.resize(done);
    if (done < expected) return buffer;
    Chunk chunk;
    for (;;) {
        size_t got = 0;
        if (const int error = file.read(chunk.bytes, sizeof chunk.bytes, got)) {
            cannot_read(path, error);
        }
        if (got == 0) break;
        if (got > kMaxInput - buffer.size()) {
            too_large(path, "more than " + std::to_string(kMaxInput) + " bytes");
        }
        try {
            buffer.append(chunk.bytes, got, kMaxInput);
        } catch (const std::bad_alloc &) {
            // A 32-bit process runs out of address space long before the
            // limit; the input is still what is too large.
            fail(shown(path) + " is too large (more than the " + std::to_string(buffer.size()) +
                 " bytes this process could hold): " + kTooLarge);
        }
    }
    return buffer;
}

enum class Found { Yes, Missing };

// Digests the whole of |path| ("-": standard input). With |missing_ok|, a
// name that does not exist gives Missing and no message; any other problem
// throws Failure naming the file.
//
// Regular files are read, not mapped: a mapped file that another program
// truncates kills the reader with SIGBUS at the first page past the new end,
// where a read ends early and the change is reported for this file alone.
Found digest_file(const std::string &path, unsigned char *digest, bool missing_ok = false) {
    platform::File file;
    if (path == "-") {
        file = platform::File::standard(platform::Stream::Input);
    } else if (const int error = platform::open_for_reading(path, file)) {
        if (missing_ok && error == ENOENT) return Found::Missing;
        cannot_read(path, error);
    }
    platform::Info before;
    if (const int error = platform::describe(file, before)) cannot_read(path, error);
    if (before.kind == platform::Kind::Directory) cannot_read(path, EISDIR);
    const bool regular = before.kind == platform::Kind::Regular;
    if (regular && before.size > kMaxInput) {
        too_large(path, std::to_string(before.size) + " bytes");
    }
    const Buffer data = read_all(path, file, regular ? static_cast<size_t>(before.size) : 0);
    if (regular) {
        // A file that ends before its size or runs past it was cut or
        // written meanwhile; its digest would be of bytes that the file
        // never held all at once. Files that merely report more than they
        // hold (as some kernel files do) keep their size and are digested.
        platform::Info after;
        if (const int error = platform::describe(file, after)) cannot_read(path, error);
        if (after.size != before.size) {
            fail(named(path) + ": changed while it was read (" + std::to_string(before.size) +
                 " bytes when opened, " + std::to_string(after.size) + " now)");
        }
    }
    static const unsigned char kNothing = 0;
    MD5Digest(data.empty() ? &kNothing : data.data(), static_cast<uint32_t>(data.size()), digest);
    return Found::Yes;
}

// --- Names in lines ------------------------------------------------------------

// A name with a line break, a carriage return or a backslash is written with
// escapes, and its line starts with a backslash, so that every line stays
// one entry and reads back as the same name.
bool has_escapable(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

std::string escaped(std::string_view name) {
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

// Undoes escaped(); false for any other escape, a backslash at the end, or a
// NUL, which no file name holds.
bool unescape(std::string_view name, std::string &out) {
    out.clear();
    for (size_t i = 0; i < name.size(); ++i) {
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

// An unescaped name ends at a NUL, as it does for the tools that wrote the
// line, which handle names as C strings.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// --- Printing ----------------------------------------------------------------

enum class LineForm {
    Plain,  // HEX  NAME
    Tag,    // MD5 (NAME) = HEX
};

void print_line(const std::string &file, const unsigned char *digest, LineForm form) {
    const bool escape = has_escapable(file);
    if (escape) put("\\");
    const std::string name = escape ? escaped(file) : file;
    if (form == LineForm::Tag) {
        put("MD5 (");
        put(name);
        put(") = ");
        MD5Print(digest);
    } else {
        MD5Print(digest);
        put("  ");
        put(name);
    }
    put("\n");
}

// --- Checking ----------------------------------------------------------------

// How much a check tells: --status nothing but the exit status (and why a
// file could not be read), --quiet only the failures, --warn also every line
// that is no checksum line.
enum class Verbosity { Status, Quiet, Normal, Warn };

struct CheckOptions {
    Verbosity verbosity = Verbosity::Normal;
    bool strict = false;          // improper lines fail the check
    bool ignore_missing = false;  // listed files that do not exist are skipped
};

struct Entry {
    std::string_view hex;
    std::string name;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Exactly the digits of one digest, up to the end of the text or a NUL.
bool is_digest(std::string_view text) {
    if (text.size() < kHexDigits) return false;
    for (size_t i = 0; i < kHexDigits; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return text.size() == kHexDigits || text[kHexDigits] == '\0';
}

// Whether a list uses lines of one space between digest and name (HEX NAME,
// as some systems write them) or the usual two characters (HEX  NAME,
// HEX *NAME). The first such line of a run decides for all that follow, so
// that a name with a leading blank or '*' cannot pass for the other form.
enum class Spacing { Unknown, Single, Marked };

class Checker {
public:
    explicit Checker(const CheckOptions &options) : options_(options) {}
    // Verifies one list ("-": standard input). False when any entry failed
    // or could not be read, when nothing was verified, or (--strict) when a
    // line was not a checksum line.
    bool check(const std::string &list);

private:
    bool parse(std::string_view line, Entry &entry);
    bool parse_tag(std::string_view rest, bool escaped_name, Entry &entry) const;
    void print_result(const std::string &name, const char *result) const;

    const CheckOptions &options_;
    Spacing spacing_ = Spacing::Unknown;
};

// MD5 (NAME) = HEX, from just behind the parenthesis. NAME ends at the last
// closing parenthesis of the line, so names may hold parentheses too.
bool Checker::parse_tag(std::string_view rest, bool escaped_name, Entry &entry) const {
    const size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return false;
    const std::string_view name = rest.substr(0, close);
    if (escaped_name) {
        if (!unescape(name, entry.name)) return false;
    } else {
        entry.name.assign(up_to_nul(name));
    }
    size_t i = close + 1;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    if (i == rest.size() || rest[i] != '=') return false;
    ++i;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    entry.hex = rest.substr(i, kHexDigits);
    return is_digest(rest.substr(i));
}

// Reads one line in any of the forms that checksum tools write:
//   HEX  NAME    HEX *NAME    HEX NAME    MD5 (NAME) = HEX
// each behind blanks, and behind a backslash when NAME is escaped.
bool Checker::parse(std::string_view line, Entry &entry) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    const bool escaped_name = i < line.size() && line[i] == '\\';
    if (escaped_name) ++i;

    const std::string_view rest = line.substr(i);
    if (rest.starts_with("MD5")) {
        size_t k = 3;
        if (k < rest.size() && rest[k] == ' ') ++k;
        if (k == rest.size() || rest[k] != '(') return false;
        return parse_tag(rest.substr(k + 1), escaped_name, entry);
    }

    // The digest, one blank, and at least one character more.
    if (rest.size() < kHexDigits + 2 + (rest.starts_with('\\') ? 1 : 0)) return false;
    if (!is_blank(rest[kHexDigits])) return false;
    entry.hex = rest.substr(0, kHexDigits);
    if (!is_digest(entry.hex)) return false;
    size_t at = kHexDigits + 1;
    if (rest.size() - at == 1 || (rest[at] != ' ' && rest[at] != '*')) {
        if (spacing_ == Spacing::Marked) return false;
        spacing_ = Spacing::Single;
    } else if (spacing_ != Spacing::Single) {
        spacing_ = Spacing::Marked;
        ++at;  // the text or binary marker, which means nothing here
    }
    const std::string_view name = rest.substr(at);
    if (escaped_name) return unescape(name, entry.name);
    entry.name.assign(up_to_nul(name));
    return true;
}

// A result line; names with a line break are escaped as in the lists.
void Checker::print_result(const std::string &name, const char *result) const {
    if (name.find('\n') != std::string::npos) {
        put("\\");
        put(escaped(name));
    } else {
        put(name);
    }
    put(": ");
    put(result);
    put("\n");
}

std::string count(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool Checker::check(const std::string &list) {
    Buffer text;
    try {
        text = read_input(list, kMaxList, "a checksum list holds at most 1 GiB");
    } catch (const Failure &failure) {
        report(failure.what());
        return false;
    }
    const bool quiet_ok = options_.verbosity == Verbosity::Status ||
                          options_.verbosity == Verbosity::Quiet;
    const bool silent = options_.verbosity == Verbosity::Status;
    std::string_view rest(reinterpret_cast<const char *>(text.data()), text.size());
    size_t number = 0, proper = 0, improper = 0, unreadable = 0, mismatched = 0, matched = 0;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++number;
        if (line.starts_with('#')) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;

        Entry entry;
        // A list read from standard input cannot also name it.
        if (!parse(line, entry) || (list == "-" && entry.name == "-")) {
            ++improper;
            if (options_.verbosity == Verbosity::Warn) {
                report(shown(list) + ": " + std::to_string(number) +
                       ": improperly formatted MD5 checksum line");
            }
            continue;
        }
        ++proper;
        unsigned char digest[kDigestBytes];
        try {
            if (digest_file(entry.name, digest, options_.ignore_missing) == Found::Missing) {
                continue;
            }
        } catch (const Failure &failure) {
            report(failure.what());
            if (!silent) print_result(entry.name, "FAILED open or read");
            ++unreadable;
            continue;
        }
        std::string wanted(entry.hex);
        for (char &c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool ok = hex_of(digest, sizeof digest) == wanted;
        if (ok) {
            ++matched;
            if (!quiet_ok) print_result(entry.name, "OK");
        } else {
            ++mismatched;
            if (!silent) print_result(entry.name, "FAILED");
        }
    }
    flush_stdout();
    if (proper == 0) {
        report(shown(list) + ": no properly formatted MD5 checksum lines found");
        return false;
    }
    if (!silent) {
        if (improper > 0) {
            report("WARNING: " + count(improper, "line is improperly formatted",
                                       "lines are improperly formatted"));
        }
        if (unreadable > 0) {
            report("WARNING: " + count(unreadable, "listed file could not be read",
                                       "listed files could not be read"));
        }
        if (mismatched > 0) {
            report("WARNING: " + count(mismatched, "computed checksum did NOT match",
                                       "computed checksums did NOT match"));
        }
        if (options_.ignore_missing && matched == 0) {
            report(shown(list) + ": no file was verified");
        }
    }
    return matched > 0 && mismatched == 0 && unreadable == 0 &&
           (!options_.strict || improper == 0);
}

// --- The command -------------------------------------------------------------

struct Md5Options {
    std::vector<std::string> files;
    bool check = false;
    bool tag = false;
    bool quiet = false;
    bool status = false;
    bool warn = false;
    bool strict = false;
    bool ignore_missing = false;
};

int run_md5(const Md5Options &options, const CheckOptions &check_options) {
    std::vector<std::string> files = options.files;
    if (files.empty()) files.emplace_back("-");
    bool all_ok = true;
    if (options.check) {
        Checker checker(check_options);
        for (const std::string &list : files) all_ok = checker.check(list) && all_ok;
        flush_stdout();
        return all_ok ? 0 : kFailed;
    }
    for (const std::string &file : files) {
        unsigned char digest[kDigestBytes];
        try {
            digest_file(file, digest);
        } catch (const Failure &failure) {
            report(failure.what());
            all_ok = false;
            continue;
        }
        print_line(file, digest, options.tag ? LineForm::Tag : LineForm::Plain);
    }
    flush_stdout();
    return all_ok ? 0 : kFailed;
}

}  // namespace

void dazorid::cmd_md5(CLI::App *md5, CommandSet &commands) {
    auto options = std::make_shared<Md5Options>();
    md5->description(
        "Print or check MD5 checksums. Lists are read and written in the usual line forms:\n"
        "'HEX  NAME', 'HEX *NAME', 'HEX NAME' and 'MD5 (NAME) = HEX', a line starting with\n"
        "a backslash when NAME holds a backslash, line feed or carriage return (written\n"
        "as \\\\, \\n and \\r). Exit status: 0 all good, 1 a file that could not be read,\n"
        "a checksum that did not match or a list without checksum lines, 2 misuse.");
    md5->add_option("files", options->files,
                    "Files to digest, or with --check lists to verify; - or none reads "
                    "standard input")
        ->type_name("FILE");
    md5->add_flag("-c,--check", options->check,
                  "Read checksum lines from each FILE and check the files they name");
    md5->add_flag("--tag", options->tag, "Print 'MD5 (NAME) = HEX' lines");
    md5->add_flag("--ignore-missing", options->ignore_missing,
                  "With --check: skip listed files that do not exist (but fail when no "
                  "file at all was verified)");
    md5->add_flag("--quiet", options->quiet, "With --check: print no OK lines");
    md5->add_flag("--status", options->status,
                  "With --check: print nothing but why a file could not be read; the exit "
                  "status tells the result");
    md5->add_flag("--strict", options->strict,
                  "With --check: fail when a line is not a checksum line");
    md5->add_flag("-w,--warn", options->warn,
                  "With --check: name every line that is not a checksum line");
    commands.on(md5, [options, md5] {
        const std::pair<bool, const char *> check_only[] = {
            {options->ignore_missing, "--ignore-missing"},
            {options->quiet, "--quiet"},
            {options->status, "--status"},
            {options->strict, "--strict"},
            {options->warn, "--warn"},
        };
        if (options->check && options->tag) {
            misuse("the --tag option is meaningless when verifying checksums");
        }
        for (const auto &[given, name] : check_only) {
            if (given && !options->check) {
                misuse(std::string("the ") + name +
                       " option is meaningful only when verifying checksums");
            }
        }
        // Of --status, --quiet and --warn the last one given counts, so that
        // a script can override what an alias put before it.
        CheckOptions check;
        check.strict = options->strict;
        check.ignore_missing = options->ignore_missing;
        for (const CLI::Option *option : md5->parse_order()) {
            if (option->check_lname("status")) check.verbosity = Verbosity::Status;
            if (option->check_lname("quiet")) check.verbosity = Verbosity::Quiet;
            if (option->check_lname("warn")) check.verbosity = Verbosity::Warn;
        }
        return run_md5(*options, check);
    });
}
