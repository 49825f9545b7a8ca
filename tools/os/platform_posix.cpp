// SPDX-License-Identifier: Apache-2.0
// The POSIX side of platform.h.
#include "os/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/signals_held.h"

namespace dazorid::platform {

using dazorid32::detail::SignalsHeld;

struct Native {
    static int fd(const File &file) { return static_cast<int>(file.native_); }
    static File own(int fd) {
        File file;
        file.native_ = fd;
        file.owned_ = fd >= 0;
        return file;
    }
};

namespace {

int fd_of(const File &file) { return Native::fd(file); }

int error_or_zero(bool ok) { return ok ? 0 : errno; }

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::Regular;
    if (S_ISDIR(mode)) return Kind::Directory;
    return Kind::Other;
}

// The kernel's views of the system: proc, sysfs and what is mounted under
// /sys (cgroups, debugfs, tracefs, securityfs, configfs, bpf, pstore,
// efivarfs).
bool shows_kernel_state(const struct statfs &system) {
    switch (static_cast<unsigned long>(system.f_type)) {
    case 0x9fa0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x27e0ebUL:    // cgroup
    case 0x63677270UL:  // cgroup2
    case 0x64626720UL:  // debugfs
    case 0x74726163UL:  // tracefs
    case 0x73636673UL:  // securityfs
    case 0x62656570UL:  // configfs
    case 0xcafe4a11UL:  // bpf
    case 0x6165676cUL:  // pstore
    case 0xde5e81e4UL:  // efivarfs
        return true;
    default: return false;
    }
}

// File systems that make up one set of access rights for every file.
bool keeps_modes(const struct statfs &system) {
    switch (static_cast<unsigned long>(system.f_type)) {
    case 0x4d44UL:      // FAT
    case 0x2011bab0UL:  // exFAT
    case 0x5346544eUL:  // NTFS
    case 0x7366746eUL:  // NTFS (ntfs3)
    case 0xff534d42UL:  // CIFS
    case 0xfe534d42UL:  // SMB2
    case 0x517bUL:      // SMB
        return false;
    default: return true;
    }
}

void fill(const struct stat &status, Info &info) {
    info.kind = kind_of(status.st_mode);
    info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    info.mode = static_cast<unsigned>(status.st_mode & 0777);
    info.owner_id = status.st_uid;
    info.links = static_cast<std::uint64_t>(status.st_nlink);
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.inode = static_cast<std::uint64_t>(status.st_ino);
}

}  // namespace

// --- File --------------------------------------------------------------------

File::~File() {
    if (owned_ && native_ >= 0) ::close(static_cast<int>(native_));
}

File::File(File &&other) noexcept
    : native_(std::exchange(other.native_, -1)), owned_(std::exchange(other.owned_, false)) {}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (owned_ && native_ >= 0) ::close(static_cast<int>(native_));
        native_ = std::exchange(other.native_, -1);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

File File::standard(Stream stream) {
    File file;
    file.native_ = static_cast<int>(stream);
    return file;
}

int File::close() {
    const int fd = static_cast<int>(std::exchange(native_, -1));
    if (!std::exchange(owned_, false) || fd < 0) return 0;
    return error_or_zero(::close(fd) == 0);
}

int File::read(void *data, size_t size, size_t &got) const {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(native_), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        got = static_cast<size_t>(n);
        return 0;
    }
}

int File::write_all(const void *data, size_t size) const {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t put = ::write(static_cast<int>(native_), bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

int File::sync() const { return error_or_zero(::fsync(static_cast<int>(native_)) == 0); }

dazorid32::detail::NativeHandle File::native() const { return static_cast<int>(native_); }

// --- Names -------------------------------------------------------------------

int describe(const std::string &path, Info &info) {
    info = Info{};
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    info.link = S_ISLNK(status.st_mode);
    if (info.link && ::stat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    fill(status, info);
    struct statfs system {};
    if (::statfs(path.c_str(), &system) == 0) {
        info.modes_kept = keeps_modes(system);
        info.kernel_view = shows_kernel_state(system);
    }
    return 0;
}

int describe(const File &file, Info &info, Detail detail) {
    info = Info{};
    struct stat status {};
    if (::fstat(fd_of(file), &status) != 0) return errno;
    fill(status, info);
    // Who owns the file matters only to a trust check: an input that is
    // merely data (every file of a checksum run) costs no further call.
    if (detail == Detail::Identity) return 0;
    info.owner = status.st_uid == ::geteuid() ? Owner::Caller
                 : status.st_uid == 0         ? Owner::Root
                                              : Owner::Other;
    struct statfs system {};
    if (::fstatfs(fd_of(file), &system) == 0) {
        info.modes_kept = keeps_modes(system);
        info.kernel_view = shows_kernel_state(system);
    }
    read_posix_acl(fd_of(file), info.acl);
    return 0;
}

int open_for_reading(const std::string &path, File &file, FifoOpen fifo) {
    const int wait = fifo == FifoOpen::NoWait ? O_NONBLOCK : 0;
    file = Native::own(::open(path.c_str(), O_RDONLY | O_CLOEXEC | wait));
    return error_or_zero(file.is_open());
}

int open_for_writing(const std::string &path, File &file) {
    // O_CREAT without O_EXCL, as the shell opens: the kernel's protection of
    // FIFOs in shared sticky directories applies only to such an open.
    file = Native::own(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    return error_or_zero(file.is_open());
}

int descriptor_named(const std::string &path) {
    static constexpr std::string_view kStreams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < 3; ++fd) {
        if (path == kStreams[fd]) return fd;
    }
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        int fd = 0;
        for (size_t i = prefix.size(); i < path.size(); ++i) {
            const char c = path[i];
            // "/dev/fd/01" is a name of descriptor 1 too; more digits than a
            // descriptor can have name none.
            if (c < '0' || c > '9' || fd > 100000000) return -1;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return -1;
}

int share_descriptor(int descriptor, File &file) {
    file = Native::own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
    return error_or_zero(file.is_open());
}

bool is_terminal(const File &file) { return ::isatty(fd_of(file)) == 1; }

int may_write(const std::string &path) {
    return error_or_zero(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0);
}

namespace {

// Whether |path| is where a mount is attached (a bind-mounted file, too):
// the mount's root says so itself where statx can tell, another device
// than its directory's where it cannot.
bool is_mount_point(const std::string &path, const std::string &directory) {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx about {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about) == 0 &&
        (about.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (about.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
#endif
    struct stat file {
    }, folder{};
    return ::lstat(path.c_str(), &file) == 0 && ::stat(directory.c_str(), &folder) == 0 &&
           file.st_dev != folder.st_dev;
}

}  // namespace

RenameHindrance rename_hindrance(const std::string &path, const Info &info) {
    const std::string directory = directory_of(path);
    if (::faccessat(AT_FDCWD, directory.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return RenameHindrance::Unreadable;
    }
    if (info.kind != Kind::Regular) return RenameHindrance::None;
    if (is_mount_point(path, directory)) return RenameHindrance::MountPoint;
    const uid_t caller = ::geteuid();
    if (caller != 0 && info.owner_id != caller) {
        struct stat folder {};
        if (::stat(directory.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
            folder.st_uid != caller) {
            return RenameHindrance::Sticky;
        }
        return RenameHindrance::NotOwned;
    }
    if (info.links > 1) return RenameHindrance::MoreNames;
    return RenameHindrance::None;
}

std::string shown_native(const dazorid32::detail::NativePath &path) { return path; }

int resolve(const std::string &path, std::string &real) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error) return error.value();
    real = resolved.string();
    return 0;
}

dazorid32::detail::NativePath native_path(const std::string &path) { return path; }

int may_create_in(const std::string &directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    return error_or_zero(::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0);
}

unsigned default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

bool names_in_utf8() { return false; }

// --- Standard streams --------------------------------------------------------

std::size_t open_files_allowed() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

void make_room_for_descriptors(std::size_t count) {
    if (count == 0 || count > static_cast<std::size_t>(INT_MAX)) return;
    // A copy at |count| - 1 or above grows the table to hold it, and the
    // table keeps its size when the copy is closed. Standard error is open:
    // guard_standard_streams sees to that. Beyond the limit there is no
    // copy and nothing to grow.
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (copy >= 0) ::close(copy);
}

void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The wrong direction on purpose: reads of a closed input and
            // writes to a closed output fail with EBADF, as they would have.
            const int null = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

// --- The cleanup list ------------------------------------------------------

namespace {

// A name to remove: a leaf in a directory that the slot holds open, so that
// no name is too long for the list and a directory renamed meanwhile still
// leads to it.
struct CleanupSlot {
    volatile std::sig_atomic_t used;
    int directory;
    bool tree;       // a directory, with everything in it
    char leaf[256];  // NAME_MAX and its NUL
};

// The tool's only static state: what a signal handler must remove.
CleanupSlot g_cleanup_list[8];

// Removes what a directory holds, then the directory; with calls that are
// safe in a signal handler only.
void remove_tree(int parent, const char *leaf) {
    const int fd = ::openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char entries[4096];
        for (bool removed = true; removed;) {
            removed = false;
            ::lseek(fd, 0, SEEK_SET);
            for (;;) {
                const ssize_t got = ::getdents64(fd, entries, sizeof entries);
                if (got <= 0) break;
                for (ssize_t at = 0; at < got;) {
                    const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
                    at += entry->d_reclen;
                    const char *name = entry->d_name;
                    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                    if (::unlinkat(fd, name, 0) == 0) removed = true;
                }
            }
        }
        ::close(fd);
    }
    ::unlinkat(parent, leaf, AT_REMOVEDIR);
}

void work_off_cleanup_list(int signal) {
    for (CleanupSlot &slot : g_cleanup_list) {
        if (!slot.used) continue;
        if (slot.tree) {
            remove_tree(slot.directory, slot.leaf);
        } else {
            ::unlinkat(slot.directory, slot.leaf, 0);
        }
    }
    // SA_RESETHAND put the default back; this ends the process as the
    // signal would have.
    ::raise(signal);
}

}  // namespace

// Every signal whose default action ends the process and that a process
// may catch, but the faults: after SIGSEGV or SIGBUS nothing is safe to do.
std::vector<int> ending_signals() {
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

namespace {

int add_slot(int directory, const char *leaf, bool tree) {
    const size_t length = std::strlen(leaf);
    if (length >= sizeof g_cleanup_list[0].leaf) return -1;
    const SignalsHeld held;
    for (int i = 0; i < static_cast<int>(std::size(g_cleanup_list)); ++i) {
        CleanupSlot &slot = g_cleanup_list[i];
        if (slot.used) continue;
        // A copy of the caller's descriptor: the slot's own, valid until
        // it is forgotten, whatever the caller closes meanwhile.
        slot.directory = ::fcntl(directory, F_DUPFD_CLOEXEC, 3);
        if (slot.directory < 0) return -1;
        std::memcpy(slot.leaf, leaf, length + 1);
        slot.tree = tree;
        slot.used = 1;
        return i;
    }
    return -1;
}

}  // namespace

void remove_on_signals() {
    // Beyond the file size limit a write fails with EFBIG instead of ending
    // the process where it stands: the error path then says so and cleans up.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<int> signals = ending_signals();
    struct sigaction action {};
    action.sa_handler = work_off_cleanup_list;
    sigemptyset(&action.sa_mask);
    for (int signal : signals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int signal : signals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0) continue;
        // A signal the caller chose to ignore stays ignored (nohup, a
        // pipeline that wants EPIPE instead of SIGPIPE).
        if (before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int remember_directory(const std::string &path) {
    const int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const int slot = add_slot(directory, leaf_of(path).c_str(), true);
    ::close(directory);
    return slot;
}

void forget(int slot) {
    if (slot < 0) return;
    const SignalsHeld held;
    CleanupSlot &listed = g_cleanup_list[slot];
    listed.used = 0;
    ::close(listed.directory);
    listed.directory = -1;
}

Temporaries::Temporaries() {
    watch_.context = this;
    watch_.made = &Temporaries::made;
    watch_.gone = &Temporaries::gone;
}

Temporaries::~Temporaries() { forget(std::exchange(slot_, -1)); }

void Temporaries::made(void *context, int directory, const char *leaf) {
    auto *self = static_cast<Temporaries *>(context);
    forget(std::exchange(self->slot_, -1));
    self->slot_ = add_slot(directory, leaf, false);
}

void Temporaries::gone(void *context) {
    auto *self = static_cast<Temporaries *>(context);
    forget(std::exchange(self->slot_, -1));
}

int list_directory(const std::string &path, std::vector<Entry> &entries) {
    entries.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR *directory = ::fdopendir(fd);
    if (directory == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = Kind::Other;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // File systems that keep no type in their directories.
            struct stat status {};
            if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISREG(status.st_mode)   ? DT_REG
                       : S_ISDIR(status.st_mode) ? DT_DIR
                                                 : DT_UNKNOWN;
            }
        }
        if (type == DT_REG) kind = Kind::Regular;
        if (type == DT_DIR) kind = Kind::Directory;
        entries.push_back(Entry{std::string(name), kind});
    }
    ::closedir(directory);
    return error;
}

int make_temporary_directory(const std::string &prefix, std::string &path) {
    const char *base = std::getenv("TMPDIR");
    path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    return error_or_zero(::mkdtemp(path.data()) != nullptr);
}

}  // namespace dazorid::platform
