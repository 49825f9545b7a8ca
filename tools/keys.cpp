// SPDX-License-Identifier: Apache-2.0
#include "keys.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <openssl/crypto.h>

#include "buffer.h"
#include "common/wipe.h"
#include "des/keyfile.h"
#include "des/keys.h"
#include "file_io.h"
#include "os/platform.h"
#include "status.h"
#include "os/terminal.h"
#include "text.h"

namespace dazorid {

namespace {

namespace detail = dazorid32::detail;

std::string why_refused(int32_t code) {
    switch (code) {
    case -1: return "a byte lacks odd parity";
    case -2: return "it is a weak or semi-weak DES key";
    default: return "refused with code " + std::to_string(code);
    }
}

// Names the refused keys ("key 2: a byte lacks odd parity").
std::string refused_keys(const detail::KeyLoad &load) {
    std::string found;
    for (int i = 0; i < 3; ++i) {
        if (load.code[i] == 0) continue;
        if (!found.empty()) found += "; ";
        found += "key " + std::to_string(i + 1) + ": " + why_refused(load.code[i]);
    }
    return found;
}

// Loads |block| into |keys|, or fails naming the refused keys. Keys that
// are equal neighbours load, as the format demands, with a warning.
void load_block(const std::string &name, const detail::KeyBlock &block, Keys &keys) {
    const detail::KeyLoad load = detail::load_key_block(block, keys.record);
    if (!load.all_loaded()) fail(name + " holds refused keys: " + refused_keys(load));
    keys.block = block;
    if (detail::is_degenerate(block)) {
        warn(name +
             " holds two equal neighbouring keys (K1 = K2 or K2 = K3): they encrypt "
             "as single DES, not triple DES ('dazorid genkey' makes three independent keys)");
    }
}

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", mode & 0777u);
    return text;
}

// The owning group's rights: with an ACL the group bits of the mode are its
// mask, not the group's.
unsigned group_rights(const platform::Info &info) {
    return info.acl.present ? info.acl.owning_group : (info.mode >> 3) & 7u;
}

std::string rights_of(const platform::Info &info) {
    return "access rights " + octal(info.mode) + (info.acl.present ? " and an ACL" : "");
}

// Names that cannot be a key file, each with what the user probably meant.
void check_key_file_name(const std::string &path) {
    if (path.empty()) misuse("the key file name is empty (--key-file needs the name of a file)");
    if (path == "-") {
        fail(
            "a key file is read by name, not from standard input: for a key text on standard "
            "input use --key-text -, for a file named '-' write ./-");
    }
}

// Judges the key file open as |file| and loads the keys it holds: the file
// judged is the file read, whatever happens at its name meanwhile.
void load_open_key_file(const std::string &name, const platform::File &file, Keys &keys) {
    platform::Info info;
    if (const int error = platform::describe(file, info)) {
        fail("cannot read " + name + ": " + error_text(error));
    }
    if (info.kind == platform::Kind::Directory) fail(name + " is a directory");
    if (info.kind != platform::Kind::Regular) fail(name + " is not a regular file");
    check_trust(name, info);
    detail::KeyBlock block{};
    const detail::Wipe<detail::KeyBlock> wipe(block);
    const detail::KeyFileResult read = detail::read_key_block(file.native(), block);
    switch (read.state) {
    case detail::KeyFileState::Read: break;
    case detail::KeyFileState::Short:
        fail(name + " holds " + std::to_string(read.bytes) +
             " bytes; a key file holds 24 (three keys)");
    case detail::KeyFileState::NotRegular: fail(name + " is not a regular file");
    default: fail("cannot read " + name + ": " + error_text(read.error != 0 ? read.error : EIO));
    }
    load_block(name, block, keys);
}

}  // namespace

Keys::Keys() {
    std::memset(&record, 0, sizeof record);
    std::memset(&block, 0, sizeof block);
}

Keys::~Keys() {
    OPENSSL_cleanse(&record, sizeof record);
    OPENSSL_cleanse(&block, sizeof block);
}

void check_who_may_change(const std::string &name, const platform::Info &info) {
    if (info.kernel_view) {
        fail(name +
             " is a file of the kernel's (/proc or /sys): what it shows, other "
             "processes shape, so it holds no keys");
    }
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
    const FileAcl &acl = info.acl;
    if (acl.error != 0) {
        fail(name + " has an ACL that cannot be read (" + error_text(acl.error) +
             "); who else may change it cannot be told, so its keys are not used");
    }
    for (const AclEntry &entry : acl.named) {
        if ((entry.rights & 2u) != 0) {
            fail(name + " may be changed by " + entry.who +
                 " (its ACL allows it); keys that others can replace are not used "
                 "(setfacl -x removes that entry)");
        }
    }
    if ((group_rights(info) & 2u) != 0) {
        warn(name + " may be changed by its group (" + rights_of(info) +
             "); chmod 600 keeps it to you");
    }
}

void check_who_may_read(const std::string &name, const platform::Info &info) {
    const unsigned mode = info.mode;
    // Root's file that every user may read is no secret, and what it holds
    // may have come from anyone (a process's command line, a shared drop):
    // only the caller's own such file is used, with the warning below.
    if (info.owner != platform::Owner::Caller && (mode & 004u) != 0) {
        fail(name + " belongs to root and may be read by every user (access rights " + octal(mode) +
             "); keys that others may read, in a file that is not yours, are "
             "not used (a copy of your own with chmod 600 is)");
    }
    // Where the rights say nothing, or the group may even change the file,
    // check_who_may_change said what there is to say.
    const unsigned group = group_rights(info);
    if (!info.modes_kept || (group & 2u) != 0) return;
    std::string readers;
    const auto add = [&readers](const std::string &who) {
        readers += (readers.empty() ? "" : ", ") + who;
    };
    if ((mode & 004u) != 0) add("every user");
    if ((group & 4u) != 0) add("its group");
    for (const AclEntry &entry : info.acl.named) {
        if ((entry.rights & 4u) != 0) add(entry.who);
    }
    if (!readers.empty()) {
        warn(name + " may be read by others: " + readers + " (" + rights_of(info) +
             "); chmod 600 keeps the keys to you");
    }
}

void check_trust(const std::string &name, const platform::Info &info) {
    check_who_may_change(name, info);
    check_who_may_read(name, info);
}

namespace {

// A name that no file has, but a symbolic link has: a file is not made
// behind a link.
void refuse_dangling_link(const std::string &path, const std::string &name) {
    platform::Info info;
    if (platform::describe(path, info) == 0 && info.link) {
        fail(name +
             " is a symbolic link to a file that does not exist; a new key file is "
             "not made behind a link");
    }
}

}  // namespace

void load_key_file(const std::string &path, Keys &keys, KeyUse use) {
    check_key_file_name(path);
    const std::string name = "key file " + shown(path);
    platform::File file;
    // Without waiting: a FIFO in the key file's place must not hang the tool.
    const int error = platform::open_for_reading(path, file, platform::FifoOpen::NoWait);
    if (error == ENOENT) {
        refuse_dangling_link(path, name);
        if (use == KeyUse::Decrypt) {
            fail(name + " does not exist; decrypting needs the key file that encrypted");
        }
        fail(name + " does not exist; 'dazorid genkey -k " + quoted(path) +
             "' makes a new one (encrypt makes none: a mistyped name must not choose the keys)");
    }
    if (error != 0) fail("cannot read " + name + ": " + error_text(error));
    load_open_key_file(name, file, keys);
}

void make_key_file(const std::string &path) {
    check_key_file_name(path);
    const std::string name = "key file " + shown(path);
    refuse_dangling_link(path, name);
    refuse_existing(path);
    detail::KeyBlock block{};
    const detail::Wipe<detail::KeyBlock> wipe(block);
    const platform::Temporaries temporaries;
    const detail::KeyFileResult made =
        detail::create_key_file(platform::native_path(path), block, temporaries.watch());
    switch (made.state) {
    case detail::KeyFileState::Created:
        report("made the new " + name +
               " with fresh keys; keep it safe: what they encrypt can be decrypted with this "
               "file only, and is lost with it");
        return;
    case detail::KeyFileState::DirectoryNotFlushed:
        // The keys are good and the next run may use them; said here so that
        // nothing is encrypted under a file that a crash may take away.
        fail(name + " was made with fresh keys, but its directory could not be flushed (" +
             error_text(made.error) + "): the file may not survive a crash");
    case detail::KeyFileState::RandomFailed:
        fail("cannot create " + name + ": the random source failed; no key file was made");
    case detail::KeyFileState::Taken:
        refuse_existing(path);
        fail("cannot create " + name + ": " + error_text(EEXIST));
    default: fail("cannot create " + name + ": " + error_text(made.error != 0 ? made.error : EIO));
    }
}

void load_key_text(const std::string &path, Keys &keys) {
    if (path.empty()) misuse("the key text name is empty (--key-text needs a file name, or -)");
    const std::string name = "key text " + shown(path);
    Buffer file;
    if (path == "-" && platform::is_terminal(platform::File::standard(platform::Stream::Input))) {
        file = read_hidden_line("Key text (as 'dazorid genkey' prints it): ", 4096);
    } else {
        platform::Info info;
        file = read_input(path, 4096, "a key text is one line of 32 characters", 0, &info);
        // What was opened by name is judged whatever it is (a FIFO, a
        // device): someone else may have put it there. The caller's own
        // streams are judged when they are a file.
        if (opened_by_name(path) || info.kind == platform::Kind::Regular) {
            check_trust(name, info);
        }
    }
    const std::string_view text =
        trim(std::string_view(reinterpret_cast<const char *>(file.data()), file.size()));
    bool well_formed = text.size() == kKeyTextChars;
    for (char c : text) well_formed = well_formed && is_base64_alphabet(c);
    if (!well_formed) {
        fail(name + " is not one line of 32 base64 characters as 'dazorid genkey' prints it");
    }
    Buffer bytes;
    if (!base64_decode(text, bytes) || bytes.size() != sizeof(detail::KeyBlock)) {
        fail(name + " does not decode to 24 bytes");
    }
    detail::KeyBlock block{};
    const detail::Wipe<detail::KeyBlock> wipe(block);
    std::memcpy(&block, bytes.data(), sizeof block);
    load_block(name, block, keys);
}

}  // namespace dazorid
