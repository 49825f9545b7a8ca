// SPDX-License-Identifier: Apache-2.0
// Files that may not be lost: a new file appears at its name whole or not at
// all, and only once it and its directory are on disk. The key file and every
// output of the tool are written through here; durable_posix.cpp and
// durable_windows.cpp say how each system does it.
#ifndef DAZORID32_FS_DURABLE_H
#define DAZORID32_FS_DURABLE_H

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "fs/names.h"
#include "fs/native.h"

namespace dazorid32::detail {

// TemporaryWatch tells a caller of each temporary name while it exists, so
// that a signal handler of the caller's can remove it (the core keeps no list
// of its own). On POSIX both calls are made with the asynchronous signals
// held, so that the caller's list and the disk always agree. On Windows a
// console handler runs on a thread of its own: the caller's list takes its
// own lock in both calls.
struct TemporaryWatch {
    void *context = nullptr;
    // A temporary file now has the name |leaf| in the directory open as
    // |directory| (on Windows: no handle, and |leaf| is the whole name). On
    // the exclusive way (kWayExclusive) that is the target's own name while
    // the bytes are copied into it. At most one name is reported at a time.
    void (*made)(void *context, NativeHandle directory, const native_char *leaf) = nullptr;
    // The name last reported by |made| is gone: renamed into place or removed.
    void (*gone)(void *context) = nullptr;
};

// How a new file is put at a name that must be free (CreateNew), best first.
// Each is tried when the ones before it are not available on the file
// system; tests force one at a time. Replace heeds only kWayUnnamed (without
// it, a named temporary is renamed over the target). Windows has one way
// for each and ignores the bits.
enum Way : unsigned {
    kWayUnnamed = 1u << 0,          // O_TMPFILE, then linkat
    kWayNamedLink = 1u << 1,        // named temporary, then link
    kWayRenameNoReplace = 1u << 2,  // named temporary, then renameat2(RENAME_NOREPLACE)
    kWayExclusive = 1u << 3,        // O_EXCL at the name itself (the last resort)
    kWaysAll = 0xfu,
};

enum class Commit {
    CreateNew,  // never replaces: a taken name is left as it is
    Replace,    // replaces what is at the name, in one rename
};

enum class Outcome {
    Done,        // the file is at its name, and it and its directory are on disk
    Taken,       // CreateNew only: another file has the name; it was left alone
    Failed,      // nothing changed at the name; |error| says why
    NotFlushed,  // the file is at its name, but the directory flush failed
                 // (|error|): it may not survive a crash
    Leftover,    // the file is at its name and on disk, but its temporary
                 // name could not be removed (|error|): a second copy of the
                 // bytes stays at |leftover|
};

struct DurableResult {
    Outcome outcome = Outcome::Failed;
    int error = 0;  // errno value (Windows errors mapped), 0 for Done and Taken
    // The whole name of a temporary that could not be removed, whatever the
    // outcome (Taken and Failed too); empty when none stays.
    NativePath leftover;
};

// DurableFile is a file on its way to |target|. Nothing at |target| changes
// before commit; a DurableFile dropped without commit leaves no file behind.
// What every system shares is in durable.cpp; how each one makes, names and
// removes the file is in durable_posix.cpp and durable_windows.cpp.
class DurableFile {
public:
    DurableFile() = default;
    DurableFile(const DurableFile &) = delete;
    DurableFile &operator=(const DurableFile &) = delete;
    DurableFile(DurableFile &&other) noexcept = default;
    DurableFile &operator=(DurableFile &&other) noexcept = default;

    // Opens the directory of |target| and starts the new file there with the
    // access rights |mode| (0600: the owner only; the umask plays no part;
    // on Windows 0600 means an owner-only DACL, anything else the
    // directory's inherited one). Replace gives the new file the group of
    // the file it replaces, and its owner where the caller may (root), and
    // for any |mode| but 0600 its ACL, before the rename (POSIX; on Windows
    // the new file keeps the DACL it was made with). Returns 0 or an errno
    // value (EISDIR for a name that ends in a separator). |watch| may be
    // null; |ways| is for tests.
    int start(const NativePath &target, unsigned mode, Commit commit,
              const TemporaryWatch *watch = nullptr, unsigned ways = kWaysAll);
    // Appends |size| bytes; 0 or an errno value. After a failed write,
    // commit fails with the same error.
    int write(const void *data, std::size_t size);
    // Flushes the file and puts it at its name as start asked. Once only;
    // the temporary name, if any, is gone afterwards whatever the outcome,
    // or named in |leftover|.
    DurableResult commit();

    // Each system's part (durable_posix.cpp, durable_windows.cpp): its
    // deleter closes the file and removes a temporary name left.
    struct State;
    struct StateDeleter {
        void operator()(State *state) const noexcept;
    };

private:
    std::unique_ptr<State, StateDeleter> state_;
    int write_error_ = 0;  // the first failed write: no commit after it
    bool finished_ = false;
};

// Whether an error of a directory flush means that the file system cannot
// flush directories at all (EINVAL, ENOTSUP): such a flush counts as done.
inline bool cannot_flush_directories(int error) {
    return error == EINVAL || error == ENOTSUP
#if defined(EOPNOTSUPP)
           || error == EOPNOTSUPP
#endif
        ;
}

}  // namespace dazorid32::detail

#endif
