// SPDX-License-Identifier: Apache-2.0
#include "fs_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dazorid32::test {
namespace {

// The faults in force, shared by all threads; the C library's functions are
// reached through dlsym(RTLD_NEXT).
struct State {
    // Guards the other fields. Hooks run without it, on a copy of the faults.
    std::mutex mutex;
    // True while an FsFaultScope exists; otherwise the replaced functions just forward.
    bool active = false;
    FsFaults faults;
    // In the order the calls were recorded; kept after a scope ends, until the next one clears it.
    std::vector<FsCall> calls;
    // Descriptors opened while the faults are in force: their names, and the
    // bytes written to them so far.
    struct Opened {
        std::string name;
        std::size_t written = 0;
    };
    // Keyed by descriptor number. The system reuses numbers, so close removes the entry and a new
    // open overwrites it.
    std::map<int, Opened> opened;
};

// Never destroyed: the C library's functions are replaced for the whole
// life of the process, static destructors included.
State &state() {
    static State *const instance = new State;
    return *instance;
}

// Set while a hook or the bookkeeping runs, so that their own calls are not
// watched (and hooks never run inside hooks).
thread_local bool inside = false;

// With 64-bit file offsets on a 32-bit system (_FILE_OFFSET_BITS=64, as the
// library is built on i386 and armhf), the C library's headers turn open,
// openat and mkostemp into open64, openat64 and mkostemp64: the definitions
// below then take those names, as the library's calls do, and the real
// functions are the 64 ones too, so that large files open as the library
// opens them.
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64 && !defined(__LP64__)
#define DAZORID32_LFS_NAME(name) name "64"
#else
#define DAZORID32_LFS_NAME(name) name
#endif

// Finds the definition that comes after this program's own in lookup order. Calling the function
// by name would end up in the replacement again. Callers keep the result in a static, so the
// lookup is done once for each function.
template <typename Function>
Function next(const char *name) {
    void *symbol = ::dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "fs_faults: no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// A copy of the faults when they are in force and this thread is not inside
// a hook.
bool watched(FsFaults &faults) {
    // Tested before the lock: bookkeeping that already holds the mutex on this thread would
    // deadlock if a replaced function tried to take it again.
    if (inside) return false;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.active) return false;
    // Copied, so that the caller can run hooks and the real call after the lock is gone.
    faults = s.faults;
    return true;
}

// Appends one call to the log. Callers record after the real or injected result is known, and
// errno is kept because growing the log may change it while the program still has to see the
// call's own error.
void record(const char *function, const char *name, int flags, int result,
            const char *from = nullptr) {
    const int saved = errno;
    inside = true;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Checked again, since the scope may have ended on another thread after watched returned.
        if (s.active) {
            s.calls.push_back(FsCall{function, name != nullptr ? name : "",
                                     from != nullptr ? from : "", flags, result});
        }
    }
    inside = false;
    errno = saved;
}

// Starts the byte count for a new descriptor at zero; a failed open has nothing to remember.
void remember_open(int fd, const char *name) {
    if (fd < 0) return;
    const int saved = errno;
    inside = true;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.active) s.opened[fd] = State::Opened{name != nullptr ? name : "", 0};
    }
    inside = false;
    errno = saved;
}

bool from_proc(const char *name) {
    // rfind from position 0 can match only at the start, so it works as a prefix test.
    return name != nullptr && std::string(name).rfind("/proc/", 0) == 0;
}

// Runs the hook just before a call that may give a file its name, so whatever the hook does to the
// directory is in place when the real call is made.
void run_before_naming(const FsFaults &faults, const char *function, const char *name) {
    if (!faults.before_naming) return;
    const int saved = errno;
    inside = true;
    faults.before_naming(function, name);
    inside = false;
    errno = saved;
}

void run_after_open(const FsFaults &faults, int fd, const char *name) {
    if (!faults.after_open || fd < 0) return;
    const int saved = errno;
    inside = true;
    faults.after_open(fd, name);
    inside = false;
    errno = saved;
}

// O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared; a nonzero test would
// also match a plain directory open.
bool is_unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
bool is_exclusive_create(int flags) { return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL); }
// The flags for which open and openat are passed a third argument.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || is_unnamed(flags); }

int fail_with(int error) {
    errno = error;
    return -1;
}

int watched_open(const char *function, int dirfd, const char *path, int flags, mode_t mode) {
    using Openat = int (*)(int, const char *, int, ...);
    static const Openat real_openat = next<Openat>(DAZORID32_LFS_NAME("openat"));
    FsFaults faults;
    if (!watched(faults)) return real_openat(dirfd, path, flags, mode);
    if (faults.no_unnamed_files && is_unnamed(flags)) {
        record(function, path, flags, -1);
        return fail_with(EOPNOTSUPP);
    }
    if (is_exclusive_create(flags)) run_before_naming(faults, function, path);
    const int fd = real_openat(dirfd, path, flags, mode);
    record(function, path, flags, fd);
    remember_open(fd, path);
    run_after_open(faults, fd, path);
    return fd;
}

}  // namespace

// Puts the faults in force for the whole process, with an empty log. A second scope throws before
// it has changed anything, so the first goes on undisturbed.
FsFaultScope::FsFaultScope(FsFaults faults) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active) throw std::logic_error("FsFaultScope: one at a time");
    s.faults = std::move(faults);
    s.calls.clear();
    s.opened.clear();
    s.active = true;
}

// Ends the faults and drops the hooks, along with anything they captured. The log stays.
FsFaultScope::~FsFaultScope() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active = false;
    s.faults = FsFaults{};
    s.opened.clear();
}

// Returns a copy, because other threads may still be adding calls.
std::vector<FsCall> FsFaultScope::calls() const {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

int FsFaultScope::succeeded(const std::string &function) const {
    int count = 0;
    for (const FsCall &call : calls()) {
        // Opens succeed with a descriptor and the other logged calls with 0, so any result from 0
        // up counts.
        if (call.function == function && call.result >= 0) ++count;
    }
    return count;
}

// Maps a way of naming a file to the function logged for it: "linkat /proc" is cut at the space to
// "linkat", and "renameat2", without a space, stays whole.
std::string function_of(const std::string &naming) {
    return naming == "exclusive open" ? "openat" : naming.substr(0, naming.find(' '));
}

// Tells whether a logged call is the given way of naming leaf. The result is not looked at, so a
// failed attempt matches too.
bool gives_name(const FsCall &call, const std::string &naming, const std::string &leaf) {
    if (call.name != leaf || call.function != function_of(naming)) return false;
    if (naming == "exclusive open") return is_exclusive_create(call.flags);
    // Both linkat forms log the same function; the source name tells them apart, a path under
    // /proc/ or a ".dazorid-" name.
    if (naming == "linkat /proc") return call.from.rfind("/proc/", 0) == 0;
    if (naming == "linkat") return call.from.rfind(".dazorid-", 0) == 0;
    return true;
}

std::vector<std::string> opened_inheritable(const std::vector<FsCall> &calls) {
    std::vector<std::string> names;
    for (const FsCall &call : calls) {
        const bool opens =
            call.function == "open" || call.function == "openat" || call.function == "mkostemp";
        if (opens && (call.flags & O_CLOEXEC) == 0) names.push_back(call.name);
    }
    return names;
}

// Lists ".dazorid-" files whose successful removal has no directory fsync logged after it. For the
// sequence unlinkat a, fsync directory, unlinkat b, only b is returned.
std::vector<std::string> removals_not_flushed(const std::vector<FsCall> &calls) {
    std::vector<std::string> names;
    for (auto call = calls.begin(); call != calls.end(); ++call) {
        if (call->function != "unlinkat" || call->result != 0 ||
            call->name.rfind(".dazorid-", 0) != 0) {
            continue;
        }
        const bool flushed = std::any_of(call + 1, calls.end(), [](const FsCall &later) {
            return later.function == "fsync directory";
        });
        if (!flushed) names.push_back(call->name);
    }
    return names;
}

int open_descriptors() {
    DIR *fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(fds)) {
        // Skips "." and ".."; the other entries are descriptor numbers.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(fds);
    return count - 1;  // the directory stream's own
}

}  // namespace dazorid32::test

using dazorid32::test::FsFaults;
using namespace dazorid32::test;

extern "C" {

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // The mode may be read only when the flags call for it; without them the caller passed none,
    // and fetching it would be undefined.
    if (takes_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return watched_open("open", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return watched_open("openat", dirfd, path, flags, mode);
}

int mkostemp(char *name_template, int flags) {
    using Mkostemp = int (*)(char *, int);
    static const Mkostemp real = next<Mkostemp>(DAZORID32_LFS_NAME("mkostemp"));
    FsFaults faults;
    if (!watched(faults)) return real(name_template, flags);
    const int fd = real(name_template, flags);
    record("mkostemp", name_template, flags, fd);
    remember_open(fd, name_template);
    run_after_open(faults, fd, name_template);
    return fd;
}

int link(const char *from, const char *to) {
    using Link = int (*)(const char *, const char *);
    static const Link real = next<Link>("link");
    FsFaults faults;
    if (!watched(faults)) return real(from, to);
    run_before_naming(faults, "link", to);
    // An injected error takes the place of the real call, so no link is made.
    const int result = faults.link_error != 0 ? fail_with(faults.link_error) : real(from, to);
    record("link", to, 0, result, from);
    return result;
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    using Linkat = int (*)(int, const char *, int, const char *, int);
    static const Linkat real = next<Linkat>("linkat");
    FsFaults faults;
    if (!watched(faults)) return real(from_dir, from, to_dir, to, flags);
    run_before_naming(faults, "linkat", to);
    const int result = faults.link_error != 0 ? fail_with(faults.link_error)
                       : faults.no_proc && from_proc(from)
                           ? fail_with(ENOENT)
                           : real(from_dir, from, to_dir, to, flags);
    record("linkat", to, flags, result, from);
    return result;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    using Renameat = int (*)(int, const char *, int, const char *);
    static const Renameat real = next<Renameat>("renameat");
    FsFaults faults;
    if (!watched(faults)) return real(from_dir, from, to_dir, to);
    run_before_naming(faults, "renameat", to);
    // No fault applies to this call; it is only announced to the hook and logged.
    const int result = real(from_dir, from, to_dir, to);
    record("renameat", to, 0, result, from);
    return result;
}

int unlinkat(int dir, const char *name, int flags) {
    using Unlinkat = int (*)(int, const char *, int);
    static const Unlinkat real = next<Unlinkat>("unlinkat");
    FsFaults faults;
    if (!watched(faults)) return real(dir, name, flags);
    const bool temporary = std::string(name).rfind(".dazorid-", 0) == 0;
    const int result = temporary && faults.temporary_unlink_error != 0
                           ? fail_with(faults.temporary_unlink_error)
                           : real(dir, name, flags);
    record("unlinkat", name, flags, result);
    return result;
}

int close(int fd) {
    using Close = int (*)(int);
    static const Close real = next<Close>("close");
    if (!inside) {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Forgotten before the real close: afterwards another thread could be given the same
        // number, and its new entry would be erased instead.
        s.opened.erase(fd);
    }
    return real(fd);
}

ssize_t write(int fd, const void *data, size_t size) {
    using Write = ssize_t (*)(int, const void *, size_t);
    static const Write real = next<Write>("write");
    FsFaults faults;
    // Writes are not logged, so without a write error to inject there is nothing more to do.
    if (!watched(faults) || faults.write_error == 0) return real(fd, data, size);
    State &s = state();
    std::string name;
    std::size_t written = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto found = s.opened.find(fd);
        // Descriptors not opened under this scope, such as standard output, are written normally.
        if (found == s.opened.end()) return real(fd, data, size);
        name = found->second.name;
        written = found->second.written;
    }
    inside = true;
    // Without a write_fails hook every remembered descriptor is affected; with one, it decides by
    // name. The lock is released by now.
    const bool fails = !faults.write_fails || faults.write_fails(name);
    inside = false;
    if (!fails) return real(fd, data, size);
    // Models a disk that fills up. With write_room 10 and 8 bytes written, a write of 5 has room
    // for 2 and returns 2, a short write; the next finds no room and fails with write_error.
    const std::size_t room = faults.write_room > written ? faults.write_room - written : 0;
    if (room == 0) return fail_with(faults.write_error);
    const ssize_t result = real(fd, data, size < room ? size : room);
    if (result > 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counts what was really written, which may be less than asked.
        s.opened[fd].written += static_cast<std::size_t>(result);
    }
    return result;
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    using Renameat2 = int (*)(int, const char *, int, const char *, unsigned);
    static const Renameat2 real = next<Renameat2>("renameat2");
    FsFaults faults;
    if (!watched(faults)) return real(from_dir, from, to_dir, to, flags);
    run_before_naming(faults, "renameat2", to);
    // Has an error setting of its own, so this call can fail while renameat still works.
    const int result = faults.renameat2_error != 0 ? fail_with(faults.renameat2_error)
                                                   : real(from_dir, from, to_dir, to, flags);
    record("renameat2", to, static_cast<int>(flags), result, from);
    return result;
}

int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = next<Fsync>("fsync");
    FsFaults faults;
    if (!watched(faults)) return real(fd);
    struct stat info {};
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    const int result = directory && faults.directory_fsync_error != 0
                           ? fail_with(faults.directory_fsync_error)
                           : real(fd);
    std::string name;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto found = s.opened.find(fd);
        if (found != s.opened.end()) name = found->second.name;
    }
    record(directory ? "fsync directory" : "fsync", name.c_str(), 0, result);
    return result;
}

}  // extern "C"
