// SPDX-License-Identifier: Apache-2.0
#include "keys.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

#include "buffer.h"
#include "capture.h"
#include "file_io.h"
#include "platform.h"
#include "status.h"
#include "text.h"

namespace dazorid {

namespace {

std::string why_refused(int32_t code) {
    switch (code) {
    case -1:
        return "a byte lacks odd parity";
    case -2:
        return "it is a weak or semi-weak DES key";
    default:
        return "refused with code " + std::to_string(code);
    }
}

// Reads up to the whole key block from |file|, as many bytes as it holds:
// |got| tells how many came before the end or an error.
int read_block(const platform::File &file, unsigned char (&block)[kKeyFileBytes], size_t &got) {
    got = 0;
    while (got < sizeof block) {
        size_t n = 0;
        if (const int error = file.read(block + got, sizeof block - got, n)) return error;
        if (n == 0) break;
        got += n;
    }
    return 0;
}

// The reason a file could not be created at |path|, judged from its folder.
std::string why_not_created(const std::string &path) {
    if (const int error = platform::may_create_in(platform::folder_of(path))) return error_text(error);
    return "the library could not write it";
}

// Explains why DESede_get_key refused the keys of |path|, which it reported
// with the |codes| it printed.
[[noreturn]] void explain_key_file(const std::string &path, bool existed,
                                   const std::vector<int32_t> &codes) {
    const std::string name = "key file " + shown(path);
    platform::Info info;
    const int described = platform::describe(path, info);
    if (described != 0) fail("cannot read " + name + ": " + error_text(described));
    if (info.kind == platform::Kind::Missing) {
        if (!existed) fail("cannot create " + name + ": " + why_not_created(path));
        fail("cannot read " + name + ": " + error_text(ENOENT));
    }
    platform::File file;
    if (const int error = platform::open_for_reading(path, file)) {
        fail("cannot read " + name + ": " + error_text(error));
    }
    unsigned char block[kKeyFileBytes];
    size_t got = 0;
    const int error = read_block(file, block, got);
    file.close();
    std::string refused;
    if (got == sizeof block) refused = refused_keys(block);
    OPENSSL_cleanse(block, sizeof block);
    if (error != 0) fail("cannot read " + name + ": " + error_text(error));
    if (got < sizeof block) {
        fail(name + " holds " + std::to_string(got) + " bytes; a key file holds 24 (three keys)");
    }
    if (!refused.empty()) fail(name + " holds refused keys: " + refused);
    // The file changed meanwhile; the library's own report is all there is.
    std::string printed;
    for (int32_t code : codes) printed += " Key error " + std::to_string(code);
    fail(name + ": the library refused its keys:" + printed);
}

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", mode & 0777u);
    return text;
}

// Refuses keys that someone else could have chosen, and warns about keys
// that someone else could read. |name| says what the file is in messages.
void check_trust(const std::string &name, const platform::Info &info) {
    if (info.owner == platform::Owner::Other) {
        fail(name + " belongs to another user (user id " + std::to_string(info.owner_id) +
             "); keys that someone else controls are not used");
    }
    const unsigned mode = info.mode;
    if (!info.modes_kept) {
        if ((mode & 077u) != 0) {
            warn(name + " lies on a file system that shows every file with access rights " +
                 octal(mode) + "; who else may read or change it cannot be told");
        }
        return;
    }
    if ((mode & 002u) != 0) {
        fail(name + " may be changed by every user (access rights " + octal(mode) +
             "); keys that others can replace are not used (chmod o-w removes that right)");
    }
    if ((mode & 020u) != 0) {
        warn(name + " may be changed by its group (access rights " + octal(mode) +
             "); chmod 600 keeps it to you");
    } else if ((mode & 044u) != 0) {
        warn(name + " may be read by others (access rights " + octal(mode) +
             "); chmod 600 keeps the keys to you");
    }
}

// Names that cannot be a key file, each with what the user probably meant.
void check_key_file_name(const std::string &path) {
    if (path.empty()) fail("the key file name is empty (--key-file needs the name of a file)");
    if (path == "-") {
        fail("a key file is read by name, not from standard input: for a key text on standard "
             "input use --key-text -, for a file named '-' write ./-");
    }
}

void check_loaded(const std::string &name, const unsigned char *block, int32_t accepted) {
    if (accepted == 1) return;
    const std::string refused = refused_keys(block);
    fail(name + " holds refused keys: " + (refused.empty() ? "DESede_set_key said no" : refused));
}

}  // namespace

Keys::Keys() { std::memset(&record, 0, sizeof record); }

Keys::~Keys() { OPENSSL_cleanse(&record, sizeof record); }

std::string refused_keys(const unsigned char *block) {
    std::string found;
    for (int i = 0; i < 3; ++i) {
        DES_cblock key;
        DES_key_schedule scratch;
        std::memcpy(key, block + 8 * i, sizeof key);
        const int32_t code = des_set_key_checked(&key, &scratch);
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(&scratch, sizeof scratch);
        if (code != 0) {
            if (!found.empty()) found += "; ";
            found += "key " + std::to_string(i + 1) + ": " + why_refused(code);
        }
    }
    return found;
}

void load_key_file(const std::string &path, Keys &keys, bool may_create) {
    check_key_file_name(path);
    const std::string name = "key file " + shown(path);
    platform::Info info;
    if (const int error = platform::describe(path, info)) {
        fail("cannot use " + name + ": " + error_text(error));
    }
    const bool existed = info.kind != platform::Kind::Missing;
    if (!existed && info.link) {
        fail(name + " is a symbolic link to a file that does not exist; a new key file is "
                    "not made behind a link");
    }
    if (!existed && !may_create) {
        fail(name + " does not exist; decrypting needs the key file that encrypted");
    }
    if (info.kind == platform::Kind::Directory) fail(name + " is a directory");
    if (info.kind == platform::Kind::Other) fail(name + " is not a regular file");
    if (existed) check_trust(name, info);

    const KeyReport report =
        parse_key_report(capture_stdout([&] { DESede_get_key(path.c_str(), &keys.record); }));
    if (!report.other.empty()) std::fputs(report.other.c_str(), stderr);
    if (!report.codes.empty()) explain_key_file(path, existed, report.codes);
    if (!report.other.empty()) {
        fail("key file " + shown(path) + ": unexpected output of the library");
    }
}

void read_key_file(const std::string &path, Keys &keys) {
    check_key_file_name(path);
    const std::string name = "key file " + shown(path);
    platform::File file;
    // Without waiting: a FIFO in the key file's place must not hang the tool.
    if (const int error = platform::open_for_reading(path, file, true)) {
        if (error != ENOENT) fail("cannot read " + name + ": " + error_text(error));
        platform::Info info;
        if (platform::describe(path, info) == 0 && info.link) {
            fail(name + " is a symbolic link to a file that does not exist");
        }
        fail(name + " does not exist; decrypting needs the key file that encrypted");
    }
    platform::Info info;
    if (const int error = platform::describe(file, info)) {
        fail("cannot read " + name + ": " + error_text(error));
    }
    if (info.kind == platform::Kind::Directory) fail(name + " is a directory");
    if (info.kind != platform::Kind::Regular) fail(name + " is not a regular file");
    check_trust(name, info);

    unsigned char block[kKeyFileBytes];
    size_t got = 0;
    const int error = read_block(file, block, got);
    if (error != 0) {
        OPENSSL_cleanse(block, sizeof block);
        fail("cannot read " + name + ": " + error_text(error));
    }
    if (got < sizeof block) {
        OPENSSL_cleanse(block, sizeof block);
        fail(name + " holds " + std::to_string(got) + " bytes; a key file holds 24 (three keys)");
    }
    DES_cblock key[3];
    std::memcpy(key, block, sizeof key);
    const int32_t accepted = DESede_set_key(&keys.record, &key[0], &key[1], &key[2]);
    OPENSSL_cleanse(key, sizeof key);
    try {
        check_loaded(name, block, accepted);
    } catch (...) {
        OPENSSL_cleanse(block, sizeof block);
        throw;
    }
    OPENSSL_cleanse(block, sizeof block);
}

void load_key_text(const std::string &path, Keys &keys) {
    if (path.empty()) fail("the key text name is empty (--key-text needs a file name, or -)");
    const std::string name = "key text " + shown(path);
    platform::Info info;
    Buffer file = read_input(path, 4096, "a key text is one line of 32 characters", 0, &info);
    if (info.kind == platform::Kind::Regular) check_trust(name, info);
    const std::string_view text =
        trim(std::string_view(reinterpret_cast<const char *>(file.data()), file.size()));
    bool well_formed = text.size() == kKeyTextChars;
    for (char c : text) well_formed = well_formed && is_base64_alphabet(c);
    if (!well_formed) {
        fail(name + " is not one line of 32 base64 characters as 'dazorid genkey' prints it");
    }
    Buffer block;
    if (!base64_decode(text, block) || block.size() != kKeyFileBytes) {
        fail(name + " does not decode to 24 bytes");
    }
    DES_cblock key[3];
    std::memcpy(key, block.data(), sizeof key);
    const int32_t accepted = DESede_set_key(&keys.record, &key[0], &key[1], &key[2]);
    OPENSSL_cleanse(key, sizeof key);
    check_loaded(name, block.data(), accepted);
}

}  // namespace dazorid
