// SPDX-License-Identifier: Apache-2.0
// File-system calls of the code under test failing as some systems make them
// fail, and watched: a program that links this file replaces open, openat,
// mkostemp, link, linkat, renameat, renameat2, unlinkat, write, close and
// fsync with versions that consult the faults in force and otherwise pass the
// call on to the C library. POSIX only;
// link it only into the programs that need it (it is not part of the test
// support library, whose other users must keep the C library's calls).
#ifndef DAZORID32_TESTS_SUPPORT_FS_FAULTS_H
#define DAZORID32_TESTS_SUPPORT_FS_FAULTS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dazorid32::test {

struct FsFaults {
    // open and openat with O_TMPFILE fail with EOPNOTSUPP, as on file
    // systems without unnamed files.
    bool no_unnamed_files = false;
    // link and linkat fail with this errno without doing anything (EPERM is
    // how a file system without hard links answers); 0 lets them run.
    int link_error = 0;
    // linkat from a name under /proc fails with ENOENT, as where /proc is
    // not mounted.
    bool no_proc = false;
    // renameat2 fails with this errno (EINVAL: the flag is not supported,
    // ENOSYS: no such call); 0 lets it run.
    int renameat2_error = 0;
    // fsync of a directory fails with this errno; 0 lets it run.
    int directory_fsync_error = 0;
    // unlinkat of a hidden temporary name (".dazorid-...") fails with this
    // errno and removes nothing (EIO: the disk failed); 0 lets it run.
    int temporary_unlink_error = 0;
    // Runs just before link, linkat, renameat or renameat2 gives a file a
    // name, or an exclusive open creates one, with the function ("link",
    // "linkat", "renameat", "renameat2", "open", "openat") and the name (as
    // the call was given it: a leaf for the *at calls): a competitor can take
    // the name here. Calls made from inside it pass through unwatched.
    std::function<void(const std::string &function, const std::string &name)> before_naming;
    // Runs with each descriptor that open, openat or mkostemp just opened
    // (and its name), while the caller still holds it.
    std::function<void(int fd, const std::string &name)> after_open;
    // Writes to a descriptor opened while the faults are in force, under a
    // name that |write_fails| accepts (any name when it is empty; "." for an
    // unnamed file opened in its directory), take |write_room| bytes in all
    // and then fail with |write_error|; 0 lets them run. |write_fails| runs
    // unwatched, so a competitor may act in it.
    int write_error = 0;
    std::size_t write_room = 0;
    std::function<bool(const std::string &name)> write_fails;
};

// One call seen while the faults were in force.
struct FsCall {
    std::string function;  // "open", "openat", "mkostemp", "link", ...
    std::string name;      // the name it opened, gave, removed or flushed
                           // (fsync: the name the descriptor was opened by)
    std::string from;      // the name it linked or renamed from
    int flags = 0;         // the open flags (open, openat, mkostemp)
    int result = 0;        // its result: a descriptor, 0 or -1
};

// While alive, |faults| are in force and every watched call is recorded. One
// at a time. The calls of other threads are watched too.
class FsFaultScope {
public:
    explicit FsFaultScope(FsFaults faults = {});
    ~FsFaultScope();
    FsFaultScope(const FsFaultScope &) = delete;
    FsFaultScope &operator=(const FsFaultScope &) = delete;

    std::vector<FsCall> calls() const;
    // The recorded calls of |function| that succeeded.
    int succeeded(const std::string &function) const;
};

// Whether |call| gave |leaf| its name in the way |naming| says: "linkat
// /proc" (an unnamed file linked through /proc), "linkat" (a hidden named
// temporary linked), "renameat2", "renameat" or "exclusive open". The call
// may have failed; its result says.
bool gives_name(const FsCall &call, const std::string &naming, const std::string &leaf);
// The function whose call |naming| is ("linkat", "openat", ...).
std::string function_of(const std::string &naming);
// The names opened among |calls| without O_CLOEXEC.
std::vector<std::string> opened_inheritable(const std::vector<FsCall> &calls);
// The hidden temporary names (".dazorid-...") removed among |calls| with no
// directory flush tried after the removal: names that a crash could bring back.
std::vector<std::string> removals_not_flushed(const std::vector<FsCall> &calls);

// How many descriptors the process has open (the entries of /proc/self/fd);
// -1 without /proc.
int open_descriptors();

}  // namespace dazorid32::test

#endif
