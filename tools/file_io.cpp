// SPDX-License-Identifier: Apache-2.0
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include <openssl/crypto.h>

#include "platform.h"
#include "status.h"

namespace dazorid {

namespace {

[[noreturn]] void too_large(const std::string &path, const std::string &reason,
                            const std::string &size) {
    fail(shown(path) + " is too large (" + size + "): " + reason);
}

[[noreturn]] void cannot(const char *what, const std::string &path, int error) {
    fail(std::string(what) + " " + shown(path) + ": " + error_text(error));
}

}  // namespace

// --- Input -------------------------------------------------------------------

Buffer read_input(const std::string &path, size_t limit, const std::string &limit_reason,
                  size_t spare, platform::Info *opened) {
    platform::File file;
    if (path == "-") {
        file = platform::File::standard(platform::Stream::Input);
    } else if (const int error = platform::open_for_reading(path, file)) {
        fail(named(path) + ": " + error_text(error));
    }

    Buffer buffer;
    platform::Info info;
    if (platform::describe(file, info) == 0) {
        if (opened != nullptr) *opened = info;
        if (info.kind == platform::Kind::Directory) fail(named(path) + ": " + error_text(EISDIR));
        if (info.kind == platform::Kind::Regular && info.size > 0) {
            if (info.size > limit) {
                too_large(path, limit_reason, std::to_string(info.size) + " bytes");
            }
            buffer.reserve(static_cast<size_t>(info.size) + spare + 1);
        }
    }
    if (buffer.capacity() == 0) {
        // A pipe or a device gives no size: room for the limit is set aside
        // at once, which costs only the pages that data fills, so that no
        // growth ever holds two copies. Where the system refuses that much
        // address space, the buffer grows as data comes, up to the limit.
        try {
            buffer.reserve(limit + spare);
        } catch (const std::bad_alloc &) {
        }
    }
    unsigned char chunk[65536];
    for (;;) {
        size_t got = 0;
        if (const int error = file.read(chunk, sizeof chunk, got)) {
            OPENSSL_cleanse(chunk, sizeof chunk);
            fail(named(path) + ": " + error_text(error));
        }
        if (got == 0) break;
        if (got > limit - buffer.size()) {
            OPENSSL_cleanse(chunk, sizeof chunk);
            too_large(path, limit_reason, "more than " + std::to_string(limit) + " bytes");
        }
        buffer.append(chunk, got, limit + spare);
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    buffer.reserve(buffer.size() + spare);
    return buffer;
}

// --- Output ------------------------------------------------------------------

namespace {

// Where the bytes for |path| go: a regular file is replaced by renaming a
// new file over it, through any symbolic link, so that the link stays.
// Anything else that exists (a device, a pipe) has no file to replace: it is
// written into directly, or /dev/null would be renamed away.
struct Destination {
    std::string file;  // the regular file to create or replace
    bool direct;       // write into |file| as it is
    unsigned mode;     // access rights of the file it replaces, if any
    bool exists;
};

Destination destination(const std::string &path) {
    platform::Info info;
    if (const int error = platform::describe(path, info)) cannot("cannot write", path, error);
    switch (info.kind) {
    case platform::Kind::Directory:
        cannot("cannot write", path, EISDIR);
    case platform::Kind::Other:
        return {path, true, 0, true};
    case platform::Kind::Regular: {
        // A rename would replace even a file that the caller may not write;
        // what protects the file decides, as it does for the shell.
        if (const int error = platform::may_write(path)) cannot("cannot write", path, error);
        if (!info.link) return {path, false, info.mode, true};
        std::string real;
        if (const int error = platform::resolve(path, real)) cannot("cannot resolve", path, error);
        return {real, false, info.mode, true};
    }
    case platform::Kind::Missing:
        break;
    }
    if (info.link) fail("cannot write " + shown(path) + ": it is a symbolic link to nothing");
    return {path, false, 0, false};
}

// Writes into what is there; false when the name turned out to be free
// after all and a regular file was made, which the caller then replaces
// whole.
bool write_direct(const std::string &path, const void *data, size_t size) {
    platform::File file;
    if (const int error = platform::open_for_writing(path, file)) {
        cannot("cannot write", path, error);
    }
    platform::Info info;
    if (platform::describe(file, info) == 0 && info.kind == platform::Kind::Regular) return false;
    if (const int error = file.write_all(data, size)) cannot("cannot write", path, error);
    if (const int error = file.close()) cannot("cannot write", path, error);
    return true;
}

}  // namespace

void write_output(const std::string &path, const void *data, size_t size, Access access) {
    if (path == "-") {
        if (size > 0 && std::fwrite(data, 1, size, stdout) != size) {
            fail("cannot write to standard output: " + error_text(errno));
        }
        flush_stdout();
        return;
    }
    Destination target = destination(path);
    if (target.direct) {
        if (write_direct(target.file, data, size)) return;
        target.exists = false;
    }
    const unsigned mode = access == Access::Private ? 0600u
                          : target.exists           ? target.mode
                                                    : platform::default_mode();
    platform::PendingFile pending;
    if (const int error = pending.start(target.file, mode)) cannot("cannot create", path, error);
    if (const int error = pending.write_all(data, size)) cannot("cannot write", path, error);
    if (const int error = pending.commit_replacing()) cannot("cannot write", path, error);
}

void check_output(const std::string &path) {
    if (path == "-") return;
    const Destination target = destination(path);
    if (target.exists) return;
    if (const int error = platform::may_create_in(platform::folder_of(target.file))) {
        cannot("cannot create", path, error);
    }
}

bool same_file(const std::string &a, const std::string &b) {
    platform::Info first, second;
    if (platform::describe(a, first) != 0 || platform::describe(b, second) != 0) return false;
    const bool first_exists = first.kind != platform::Kind::Missing;
    const bool second_exists = second.kind != platform::Kind::Missing;
    if (first_exists && second_exists) {
        return first.device == second.device && first.inode == second.inode;
    }
    if (first_exists || second_exists || first.link || second.link) return false;
    if (platform::leaf_of(a) != platform::leaf_of(b)) return false;
    if (platform::describe(platform::folder_of(a), first) != 0 ||
        platform::describe(platform::folder_of(b), second) != 0) {
        return false;
    }
    return first.kind != platform::Kind::Missing && first.device == second.device &&
           first.inode == second.inode;
}

void refuse_existing(const std::string &path) {
    platform::Info info;
    const int error = platform::describe(path, info);
    if (error == 0 && (info.kind != platform::Kind::Missing || info.link)) {
        fail(shown(path) + " exists already; it is not replaced (keys in it may be in use)");
    }
}

void write_new_private_file(const std::string &path, const void *data, size_t size) {
    refuse_existing(path);
    platform::PendingFile pending;
    if (const int error = pending.start(path, 0600)) cannot("cannot create", path, error);
    if (const int error = pending.write_all(data, size)) cannot("cannot write", path, error);
    if (const int error = pending.commit_new()) {
        if (error == EEXIST) refuse_existing(path);
        cannot("cannot create", path, error);
    }
}

bool close_stdout() {
    std::cout.flush();
    const bool ok = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!ok) {
        const int error = errno;
        report("cannot write to standard output: " + error_text(error));
    }
    return ok;
}

void flush_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::clearerr(stdout);
        fail("cannot write to standard output: " + error_text(error));
    }
}

}  // namespace dazorid
