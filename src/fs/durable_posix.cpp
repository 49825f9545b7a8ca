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
#include "fs/durable_system.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include "common/signals_held.h"
#include "fs/names.h"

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
    case ENOSYS: return true;
    default: return false;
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

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The access ACL, which a replacement takes over from the file it replaces.
constexpr char kAccessAcl[] = "system.posix_acl_access";

bool not_supported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

struct DurableFile::State {
    Commit commit = Commit::CreateNew;
    unsigned mode = 0600;
    unsigned ways = kWaysAll;
    const TemporaryWatch *watch = nullptr;
    std::string folder;  // the directory's name, for a leftover's whole name
    int directory = -1;
    std::string leaf;  // the target's name in |directory|
    int file = -1;     // the new file, open for reading and writing
    // The name of ours that the watch lists, while there is one: a hidden
    // temporary, or on the exclusive way the target itself while the bytes
    // are copied into it.
    std::string ours;
    std::string leftover;  // the whole name of one that could not be removed
    int leftover_error = 0;

    ~State() {
        close_descriptor(file);
        remove_ours();
        close_descriptor(directory);
    }

    void made() const {
        if (watch != nullptr && watch->made != nullptr) {
            watch->made(watch->context, directory, ours.c_str());
        }
    }

    enum class Forget { Remove, Keep };
    // The one way a name of ours ends: removed (Remove), or kept where a
    // rename or the exclusive copy put it (Keep). The watch hears of it with
    // the signals held, so that the caller's list and the disk agree; a
    // removal that fails is kept as the leftover, for the caller to report.
    // Returns whether a removal took place (the caller flushes it).
    bool forget(Forget how) {
        if (ours.empty()) return false;
        int error = 0;
        {
            const SignalsHeld held;
            if (how == Forget::Remove && ::unlinkat(directory, ours.c_str(), 0) != 0) {
                error = errno;
            }
            if (watch != nullptr && watch->gone != nullptr) watch->gone(watch->context);
        }
        // A name that someone else removed is gone all the same.
        if (error != 0 && error != ENOENT) {
            leftover = (folder == "/" ? folder : folder + "/") + ours;
            leftover_error = error;
        }
        ours.clear();
        return how == Forget::Remove && error == 0;
    }

    // Removes our name, and flushes the removal: a name that came back
    // after a crash would be a second copy of the bytes.
    void remove_ours() {
        if (forget(Forget::Remove)) static_cast<void>(flush(directory));
    }

    // Creates |name| in the directory, exclusively, with |mode|; lists it.
    int create(const std::string &name, int &fd) {
        const SignalsHeld held;
        fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0) return errno;
        ours = name;
        made();
        // The umask plays no part: the caller says who may read.
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
            const int error = errno;
            forget(Forget::Remove);
            close_descriptor(fd);
            return error;
        }
        return 0;
    }

    // A named temporary file beside the target, under a fresh hidden name.
    int create_temporary(int &fd) {
        for (int attempt = 0;; ++attempt) {
            std::string name;
            if (const int error = temporary_name(name)) return error;
            const int error = create(name, fd);
            if (error != EEXIST || attempt == 100) return error;
        }
    }

    // The unnamed file becomes a named temporary with the same bytes, for
    // when it cannot be linked (no /proc, no hard links). The copy is
    // flushed before anything names it: the name may be on disk before its
    // bytes otherwise.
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
            if (const int error = temporary_name(name)) return error;
            const SignalsHeld held;
            if (::linkat(AT_FDCWD, descriptor_path(file).c_str(), directory, name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                ours = std::move(name);
                made();
                return 0;
            }
            if (errno != EEXIST || attempt == 100) return errno;
        }
    }

    // What others see of the file being replaced stays: its group, its
    // owner where the caller may set it (root), and unless the new file is
    // the owner's alone, its ACL. The access rights are set again last,
    // since a change of owner clears the set-ID bits and an ACL sets the
    // group's rights.
    int take_old_attributes() {
        struct stat old {};
        if (::fstatat(directory, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISREG(old.st_mode)) return 0;
        const uid_t owner = ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
        // A group that the caller is not in cannot be given; the caller was
        // told so before the work (the tool checks it up front).
        if (::fchown(file, owner, old.st_gid) != 0 && errno != EPERM) return errno;
        if ((mode & 077u) != 0) {
            if (const int error = copy_acl()) return error;
        }
        return ::fchmod(file, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    }

    int copy_acl() {
        const int old = ::openat(directory, leaf.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // A file that the caller may write but not read keeps its nine bits
        // only.
        if (old < 0) return 0;
        std::string value;
        ssize_t size = ::fgetxattr(old, kAccessAcl, nullptr, 0);
        if (size > 0) {
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(old, kAccessAcl, value.data(), value.size());
        }
        const int read_error = size < 0 ? errno : 0;
        ::close(old);
        if (size < 0) return read_error == ENODATA || not_supported(read_error) ? 0 : read_error;
        if (size == 0) return 0;
        value.resize(static_cast<std::size_t>(size));
        if (::fsetxattr(file, kAccessAcl, value.data(), value.size(), 0) != 0) {
            return not_supported(errno) ? 0 : errno;
        }
        return 0;
    }

    DurableResult in_place() {
        const int error = flush_directory(directory);
        return error == 0 ? DurableResult{Outcome::Done, 0, {}}
                          : DurableResult{Outcome::NotFlushed, error, {}};
    }

    DurableResult refused(Outcome outcome, int error) {
        remove_ours();
        return DurableResult{outcome, outcome == Outcome::Taken ? 0 : error, {}};
    }

    // The result as the caller hears it, with a name that could not be
    // removed.
    DurableResult with_leftover(DurableResult result) const {
        if (leftover.empty()) return result;
        result.leftover = leftover;
        if (result.outcome == Outcome::Done) result = {Outcome::Leftover, leftover_error, leftover};
        return result;
    }

    DurableResult commit_new();
    DurableResult commit_replacing();
    DurableResult create_exclusive();
};

void DurableFile::StateDeleter::operator()(State *state) const noexcept { delete state; }

DurableResult DurableFile::State::commit_new() {
    if (ours.empty()) {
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
        if (::linkat(directory, ours.c_str(), directory, leaf.c_str(), 0) == 0) {
            forget(Forget::Remove);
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
            error =
                ::renameat2(directory, ours.c_str(), directory, leaf.c_str(), RENAME_NOREPLACE) == 0
                    ? 0
                    : errno;
            if (error == 0) forget(Forget::Keep);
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
    remove_ours();
    int target = -1;
    const int error = create(leaf, target);
    if (error == EEXIST) return DurableResult{Outcome::Taken, 0, {}};
    if (error != 0) return DurableResult{Outcome::Failed, error, {}};
    int copy_error = copy_contents(file, target);
    if (copy_error == 0) copy_error = flush(target);
    if (::close(target) != 0 && copy_error == 0) copy_error = errno;
    if (copy_error != 0) return refused(Outcome::Failed, copy_error);
    forget(Forget::Keep);
    return in_place();
}

DurableResult DurableFile::State::commit_replacing() {
    if (ours.empty()) {
        const int error = link_hidden();
        if (error != 0) {
            if (error != ENOENT && !no_hard_links(error)) return refused(Outcome::Failed, error);
            if (const int copy_error = name_by_copy()) return refused(Outcome::Failed, copy_error);
        }
    }
    if (const int error = take_old_attributes()) return refused(Outcome::Failed, error);
    int error = 0;
    {
        const SignalsHeld held;
        error = ::renameat(directory, ours.c_str(), directory, leaf.c_str()) == 0 ? 0 : errno;
        if (error == 0) forget(Forget::Keep);
    }
    if (error != 0) return refused(Outcome::Failed, error);
    return in_place();
}

int start_file(const DurableStart &start, DurableState &made) {
    DurableState state(new DurableFile::State);
    state->commit = start.commit;
    state->mode = start.mode;
    state->ways = start.ways;
    state->watch = start.watch;
    state->folder = start.parts.directory;
    state->leaf = start.parts.leaf;
    // The directory is opened first: a file that could not be flushed into
    // it is not made at all. A directory that cannot be read cannot be
    // flushed either.
    state->directory = ::open(state->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->directory < 0) return errno;
    int error = EOPNOTSUPP;
#ifdef O_TMPFILE
    if ((start.ways & kWayUnnamed) != 0) {
        state->file = ::openat(state->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (state->file >= 0) {
            error = ::fchmod(state->file, static_cast<mode_t>(start.mode)) == 0 ? 0 : errno;
        } else {
            error = errno;
            if (!no_unnamed_files(error)) return error;
        }
    }
#endif
    const unsigned named_ways =
        start.commit == Commit::Replace ? kWaysAll : (start.ways & ~unsigned{kWayUnnamed});
    if (state->file < 0 && (named_ways & kWaysAll) != 0) {
        error = state->create_temporary(state->file);
    }
    if (error != 0) return error;
    made = std::move(state);
    return 0;
}

int write_file(DurableFile::State &state, const unsigned char *bytes, std::size_t size) {
    return write_all(state.file, bytes, size);
}

DurableResult abandon_file(DurableFile::State &state, int error) {
    return state.with_leftover(state.refused(Outcome::Failed, error));
}

DurableResult commit_file(DurableFile::State &state) {
    DurableResult result{};
    if (const int error = flush(state.file)) {
        result = state.refused(Outcome::Failed, error);
    } else {
        result = state.commit == Commit::CreateNew ? state.commit_new() : state.commit_replacing();
    }
    close_descriptor(state.file);
    return state.with_leftover(result);
}

}  // namespace dazorid32::detail
