// SPDX-License-Identifier: Apache-2.0
// DurableFile on POSIX systems.
//
// The bytes go to a file that has no name yet (O_TMPFILE) or a hidden name
// beside the target, are flushed, and only then does the file get the
// target's name, by a call that refuses a taken name (CreateNew) or replaces
// in one step (rename). The directory is flushed last, so that the name is on
// disk too before the caller hears Done.
//
// Everything works relative to the directory opened at start: a target whose
// full name is near PATH_MAX still has room for a temporary beside it, and a
// directory renamed meanwhile cannot send the name elsewhere.
//
// Every descriptor is close-on-exec: a program that another thread starts
// meanwhile must not inherit the file or its directory.
#include "fs/durable.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/signals_held.h"

namespace dazorid32::detail {

namespace {

// The errors with which link tells that the file system has no hard links
// (some removable and network file systems) rather than that this link failed.
bool no_hard_links(int error) {
    switch (error) {
    case EPERM:
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case EMLINK:
    case ENOSYS:
        return true;
    default:
        return false;
    }
}

// The errors of O_TMPFILE on a file system or kernel without unnamed files
// (EISDIR: a kernel older than the flag, which sees only O_DIRECTORY).
bool no_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR || error == EINVAL;
}

// The errors of renameat2 where RENAME_NOREPLACE is not to be had.
bool no_exclusive_rename(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

void close_descriptor(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int write_all(int fd, const unsigned char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return ENOSPC;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

// Copies the whole of |from| into |to|. The bytes may be keys: the buffer is
// wiped on the way out.
int copy_contents(int from, int to) {
    unsigned char buffer[16384];
    off_t offset = 0;
    int error = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        error = write_all(to, buffer, static_cast<std::size_t>(got));
        if (error != 0) break;
        offset += got;
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return error;
}

int flush(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int flush_directory(int directory) {
    const int error = flush(directory);
    return cannot_flush_directories(error) ? 0 : error;
}

// A hidden name beside the target, from the random source, so that no other
// program can guess it ahead of time.
int hidden_name(std::string &name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1) return EIO;
    name = kTemporaryPrefix;
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return 0;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

struct DurableFile::State {
    Commit commit = Commit::CreateNew;
    unsigned mode = 0600;
    unsigned ways = kWaysAll;
    const TemporaryWatch *watch = nullptr;
    int directory = -1;
    std::string leaf;       // the target's name in |directory|
    int file = -1;          // the new file, open for reading and writing
    std::string temporary;  // its name in |directory| while it has one
    int write_error = 0;    // the first failed write: no commit after it
    bool finished = false;

    ~State() {
        close_descriptor(file);
        remove_temporary();
        close_descriptor(directory);
    }

    void made(const std::string &name) const {
        if (watch != nullptr && watch->made != nullptr) {
            watch->made(watch->context, directory, name.c_str());
        }
    }
    void gone() const {
        if (watch != nullptr && watch->gone != nullptr) watch->gone(watch->context);
    }

    // Creates |name| in the directory, exclusively, with |mode|; reports it.
    int create(const std::string &name, int &fd) const {
        const SignalsHeld held;
        fd = ::openat(directory, name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        made(name);
        // The umask plays no part: the caller says who may read.
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
            const int error = errno;
            ::unlinkat(directory, name.c_str(), 0);
            gone();
            close_descriptor(fd);
            return error;
        }
        return 0;
    }

    // A named temporary file beside the target, under a fresh hidden name.
    int create_temporary(int &fd) {
        for (int attempt = 0;; ++attempt) {
            std::string name;
            if (const int error = hidden_name(name)) return error;
            const int error = create(name, fd);
            if (error == 0) {
                temporary = std::move(name);
                return 0;
            }
            if (error != EEXIST || attempt == 100) return error;
        }
    }

    // Removes the temporary name, and flushes the removal: a name that came
    // back after a crash would be a second copy of the bytes.
    void remove_temporary() {
        if (temporary.empty()) return;
        {
            const SignalsHeld held;
            ::unlinkat(directory, temporary.c_str(), 0);
            temporary.clear();
            gone();
        }
        static_cast<void>(flush(directory));
    }

    // The unnamed file becomes a named temporary with the same bytes, for
    // when it cannot be linked (no /proc, no hard links).
    int name_by_copy() {
        int named = -1;
        if (const int error = create_temporary(named)) return error;
        int error = copy_contents(file, named);
        if (error == 0) error = flush(named);
        close_descriptor(file);
        file = named;
        return error;
    }

    // Gives the unnamed file a hidden name through /proc (AT_EMPTY_PATH
    // would need a privilege); ENOENT when there is no /proc.
    int link_hidden() {
        for (int attempt = 0;; ++attempt) {
            std::string name;
            if (const int error = hidden_name(name)) return error;
            const SignalsHeld held;
            if (::linkat(AT_FDCWD, descriptor_path(file).c_str(), directory, name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                temporary = std::move(name);
                made(temporary);
                return 0;
            }
            if (errno != EEXIST || attempt == 100) return errno;
        }
    }

    DurableResult in_place() {
        const int error = flush_directory(directory);
        return error == 0 ? DurableResult{Outcome::Done, 0}
                          : DurableResult{Outcome::NotFlushed, error};
    }

    DurableResult refused(Outcome outcome, int error) {
        remove_temporary();
        return DurableResult{outcome, outcome == Outcome::Taken ? 0 : error};
    }

    DurableResult commit_new();
    DurableResult commit_replacing();
    DurableResult create_exclusive();
};

DurableResult DurableFile::State::commit_new() {
    if (temporary.empty()) {
        if (::linkat(AT_FDCWD, descriptor_path(file).c_str(), directory, leaf.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            return in_place();
        }
        const int error = errno;
        if (error == EEXIST) return refused(Outcome::Taken, 0);
        // Without /proc, or without hard links, the named ways still work.
        if ((error != ENOENT && !no_hard_links(error)) ||
            (ways & (kWayNamedLink | kWayRenameNoReplace | kWayExclusive)) == 0) {
            return refused(Outcome::Failed, error);
        }
        if (const int copy_error = name_by_copy()) return refused(Outcome::Failed, copy_error);
    }
    int error = EOPNOTSUPP;
    if ((ways & kWayNamedLink) != 0) {
        if (::linkat(directory, temporary.c_str(), directory, leaf.c_str(), 0) == 0) {
            {
                const SignalsHeld held;
                ::unlinkat(directory, temporary.c_str(), 0);
                temporary.clear();
                gone();
            }
            return in_place();
        }
        error = errno;
        if (error == EEXIST) return refused(Outcome::Taken, 0);
        if (!no_hard_links(error)) return refused(Outcome::Failed, error);
    }
#ifdef RENAME_NOREPLACE
    if ((ways & kWayRenameNoReplace) != 0) {
        {
            const SignalsHeld held;
            if (::renameat2(directory, temporary.c_str(), directory, leaf.c_str(),
                            RENAME_NOREPLACE) == 0) {
                temporary.clear();
                gone();
                error = 0;
            } else {
                error = errno;
            }
        }
        if (error == 0) return in_place();
        if (error == EEXIST) return refused(Outcome::Taken, 0);
        if (!no_exclusive_rename(error) && !no_hard_links(error)) {
            return refused(Outcome::Failed, error);
        }
    }
#endif
    if ((ways & kWayExclusive) != 0) return create_exclusive();
    return refused(Outcome::Failed, error);
}

// Exclusive creation of the name itself, the last resort of a file system
// that can neither link nor rename without replacing. Until the copy ends,
// other callers can see the file short; a failed copy removes the file that
// this call created, so no half file stays under the name.
DurableResult DurableFile::State::create_exclusive() {
    // The open descriptor keeps the bytes; the temporary name goes first, so
    // that at most one name of ours exists at any moment.
    remove_temporary();
    int target = -1;
    const int error = create(leaf, target);
    if (error == EEXIST) return DurableResult{Outcome::Taken, 0};
    if (error != 0) return DurableResult{Outcome::Failed, error};
    int copy_error = copy_contents(file, target);
    if (copy_error == 0) copy_error = flush(target);
    if (::close(target) != 0 && copy_error == 0) copy_error = errno;
    {
        const SignalsHeld held;
        if (copy_error != 0) ::unlinkat(directory, leaf.c_str(), 0);
        gone();
    }
    if (copy_error != 0) {
        static_cast<void>(flush(directory));
        return DurableResult{Outcome::Failed, copy_error};
    }
    return in_place();
}

DurableResult DurableFile::State::commit_replacing() {
    if (temporary.empty()) {
        const int error = link_hidden();
        if (error != 0) {
            if (error != ENOENT && !no_hard_links(error)) return refused(Outcome::Failed, error);
            if (const int copy_error = name_by_copy()) return refused(Outcome::Failed, copy_error);
        }
    }
    int error = 0;
    {
        const SignalsHeld held;
        if (::renameat(directory, temporary.c_str(), directory, leaf.c_str()) == 0) {
            temporary.clear();
            gone();
        } else {
            error = errno;
        }
    }
    if (error != 0) return refused(Outcome::Failed, error);
    return in_place();
}

DurableFile::~DurableFile() { delete state_; }

DurableFile::DurableFile(DurableFile &&other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

DurableFile &DurableFile::operator=(DurableFile &&other) noexcept {
    if (this != &other) {
        delete state_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

int DurableFile::start(const NativePath &target, unsigned mode, Commit commit,
                       const TemporaryWatch *watch, unsigned ways) {
    delete std::exchange(state_, nullptr);
    if (target.empty()) return ENOENT;
    const std::size_t slash = target.rfind('/');
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    if (leaf.empty()) return EISDIR;
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0                ? "/"
                                                           : target.substr(0, slash);
    if (commit == Commit::CreateNew && (ways & kWaysAll) == 0) return EINVAL;

    auto *state = new State;
    state->commit = commit;
    state->mode = mode;
    state->ways = ways;
    state->watch = watch;
    state->leaf = leaf;
    // The directory is opened first: a file that could not be flushed into
    // it is not made at all. A directory that cannot be read cannot be
    // flushed either.
    state->directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->directory < 0) {
        const int error = errno;
        delete state;
        return error;
    }
    int error = EOPNOTSUPP;
#ifdef O_TMPFILE
    if ((ways & kWayUnnamed) != 0) {
        state->file = ::openat(state->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (state->file >= 0) {
            error = ::fchmod(state->file, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
        } else {
            error = errno;
            if (!no_unnamed_files(error)) {
                delete state;
                return error;
            }
        }
    }
#endif
    const unsigned named_ways =
        commit == Commit::Replace ? kWaysAll : (ways & ~unsigned{kWayUnnamed});
    if (state->file < 0 && (named_ways & kWaysAll) != 0) {
        error = state->create_temporary(state->file);
    }
    if (error != 0) {
        delete state;
        return error;
    }
    state_ = state;
    return 0;
}

int DurableFile::write(const void *data, std::size_t size) {
    if (state_ == nullptr || state_->finished) return EBADF;
    if (state_->write_error != 0) return state_->write_error;
    state_->write_error = write_all(state_->file, static_cast<const unsigned char *>(data), size);
    return state_->write_error;
}

DurableResult DurableFile::commit() {
    if (state_ == nullptr || state_->finished) return DurableResult{Outcome::Failed, EBADF};
    State &s = *state_;
    s.finished = true;
    if (s.write_error != 0) return s.refused(Outcome::Failed, s.write_error);
    if (const int error = flush(s.file)) return s.refused(Outcome::Failed, error);
    const DurableResult result =
        s.commit == Commit::CreateNew ? s.commit_new() : s.commit_replacing();
    close_descriptor(s.file);
    return result;
}

}  // namespace dazorid32::detail
