// SPDX-License-Identifier: Apache-2.0
// md5: checksum lines and their verification, in the format of the usual
// checksum tools, so that lists can be exchanged with them.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "dazorid32.h"
#include "hex.h"
#include "io.h"
#include "platform.h"
#include "status.h"

namespace {

using namespace dazorid;

struct Md5Options {
    std::vector<std::string> files;
    bool check = false;
};

constexpr size_t kDigestBytes = 16;
constexpr size_t kHexDigits = 2 * kDigestBytes;
// A checksum list is text; this is far more than any list needs.
constexpr size_t kMaxList = size_t{1} << 30;

const std::string kTooLarge =
    "one MD5Digest call takes at most 4294967295 bytes, and the library has no way to "
    "digest a file in parts";

void digest_buffer(const Buffer &buffer, unsigned char *digest) {
    static const unsigned char kNothing = 0;
    MD5Digest(buffer.empty() ? &kNothing : buffer.data(), static_cast<uint32_t>(buffer.size()),
              digest);
}

// Digests the whole of |path| ("-": standard input). Throws Failure with a
// message naming the file when it cannot be read or is too large.
void digest_file(const std::string &path, unsigned char *digest) {
    if (path != "-") {
        platform::File file;
        if (const int error = platform::open_for_reading(path, file)) {
            fail(path + ": " + error_text(error));
        }
        platform::Info info;
        const bool regular =
            platform::describe(file, info) == 0 && info.kind == platform::Kind::Regular;
        if (regular && info.size > UINT32_MAX) {
            fail(shown(path) + " is too large (" + std::to_string(info.size) +
                 " bytes): " + kTooLarge);
        }
        if (regular && info.size > 0) {
            const auto size = static_cast<size_t>(info.size);
            platform::Mapping mapping;
            if (mapping.map(file, size) == 0) {
                file.close();
                MD5Digest(mapping.data(), static_cast<uint32_t>(size), digest);
                return;
            }
        }
    }
    // Pipes, devices, empty files and file systems that cannot map.
    digest_buffer(read_input(path, UINT32_MAX, kTooLarge), digest);
}

// Names with a line break or a backslash are written escaped, behind a
// leading backslash on the line, so that every line stays one entry.
bool needs_escape(std::string_view name) {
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

bool unescape(std::string_view name, std::string &out) {
    out.clear();
    for (size_t i = 0; i < name.size(); ++i) {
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

// The name as it appears in a line of output, with the marker in front.
std::string listed(const std::string &name) {
    if (!needs_escape(name)) return name;
    std::string line(1, '\\');
    line += escaped(name);
    return line;
}

void report(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "dazorid: %s\n", message.c_str());
}

std::string count(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Entry {
    std::string hex;  // lowercase
    std::string name;
};

// Parses "HEX  NAME" or "HEX *NAME", either behind a backslash when the name
// is escaped. Returns false for any other line.
bool parse_entry(std::string_view line, Entry &entry) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const bool is_escaped = i < line.size() && line[i] == '\\';
    if (is_escaped) ++i;
    if (line.size() - i < kHexDigits + 3) return false;
    entry.hex.clear();
    for (size_t k = 0; k < kHexDigits; ++k, ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (!std::isxdigit(c)) return false;
        entry.hex += static_cast<char>(std::tolower(c));
    }
    if (line[i] != ' ' && line[i] != '\t') return false;
    ++i;
    if (line[i] != ' ' && line[i] != '*') return false;
    ++i;
    const std::string_view name = line.substr(i);
    if (is_escaped) return unescape(name, entry.name);
    entry.name.assign(name);
    return true;
}

// Verifies one checksum list. Returns false when any entry failed, was
// unreadable, or the list held no entry at all.
bool check_list(const std::string &list) {
    Buffer text;
    try {
        text = read_input(list, kMaxList, "a checksum list holds at most 1 GiB");
    } catch (const Failure &failure) {
        report(failure.what());
        return false;
    }
    std::string_view rest(reinterpret_cast<const char *>(text.data()), text.size());
    size_t proper = 0, improper = 0, unreadable = 0, mismatched = 0;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.front() == '#') continue;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        Entry entry;
        if (!parse_entry(line, entry)) {
            ++improper;
            continue;
        }
        ++proper;
        unsigned char digest[kDigestBytes];
        try {
            digest_file(entry.name, digest);
        } catch (const Failure &failure) {
            report(failure.what());
            std::printf("%s: FAILED open or read\n", listed(entry.name).c_str());
            ++unreadable;
            continue;
        }
        const std::string actual = hex_of(digest, sizeof digest);
        const bool ok = actual == entry.hex;
        if (!ok) ++mismatched;
        std::printf("%s: %s\n", listed(entry.name).c_str(), ok ? "OK" : "FAILED");
    }
    flush_stdout();
    if (proper == 0) {
        report(shown(list) + ": no properly formatted MD5 checksum lines found");
        return false;
    }
    if (improper > 0) {
        report("WARNING: " +
               count(improper, "line is improperly formatted", "lines are improperly formatted"));
    }
    if (unreadable > 0) {
        report("WARNING: " + count(unreadable, "listed file could not be read",
                                   "listed files could not be read"));
    }
    if (mismatched > 0) {
        report("WARNING: " + count(mismatched, "computed checksum did NOT match",
                                   "computed checksums did NOT match"));
    }
    return unreadable == 0 && mismatched == 0;
}

int run_md5(const Md5Options &options) {
    std::vector<std::string> files = options.files;
    if (files.empty()) files.emplace_back("-");
    bool all_ok = true;
    for (const std::string &file : files) {
        if (options.check) {
            all_ok = check_list(file) && all_ok;
            continue;
        }
        unsigned char digest[kDigestBytes];
        try {
            digest_file(file, digest);
        } catch (const Failure &failure) {
            report(failure.what());
            all_ok = false;
            continue;
        }
        if (needs_escape(file)) std::fputc('\\', stdout);
        MD5Print(digest);
        std::printf("  %s\n", escaped(file).c_str());
    }
    flush_stdout();
    return all_ok ? 0 : kFailed;
}

void add(CommandSet &commands) {
    auto options = std::make_shared<Md5Options>();
    CLI::App *md5 = commands.app().add_subcommand("md5", "Print or check MD5 checksums");
    md5->add_option("files", options->files,
                    "Files to digest, or with --check lists to verify; - or none reads "
                    "standard input")
        ->type_name("FILE");
    md5->add_flag("-c,--check", options->check,
                  "Read 'HEX  NAME' lines and check each file against them");
    commands.on(md5, [options] { return run_md5(*options); });
}

}  // namespace

DAZORID_COMMAND_FILE(md5, 40, add)
