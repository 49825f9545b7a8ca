// SPDX-License-Identifier: Apache-2.0
// The POSIX side of platform.h.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace dazorid::platform {

struct Access {
    static int fd(const File &file) { return static_cast<int>(file.native_); }
    static File own(int fd) {
        File file;
        file.native_ = fd;
        file.owned_ = fd >= 0;
        return file;
    }
};

namespace {

int fd_of(const File &file) { return Access::fd(file); }

int error_or_zero(bool ok) { return ok ? 0 : errno; }

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::Regular;
    if (S_ISDIR(mode)) return Kind::Directory;
    return Kind::Other;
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
    default:
        return true;
    }
}

void fill(const struct stat &status, Info &info) {
    info.kind = kind_of(status.st_mode);
    info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    info.mode = static_cast<unsigned>(status.st_mode & 0777);
    info.owner = status.st_uid == ::geteuid() ? Owner::Caller
                 : status.st_uid == 0         ? Owner::Root
                                              : Owner::Other;
    info.owner_id = status.st_uid;
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.inode = static_cast<std::uint64_t>(status.st_ino);
}

// The signals after which the cleanup list is worked off.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the cleanup signals back while a name is made and listed, or
// renamed and struck off, so that the list and the disk always agree.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kCleanupSignals) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t before_;
};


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
    if (::statfs(path.c_str(), &system) == 0) info.modes_kept = keeps_modes(system);
    return 0;
}

int describe(const File &file, Info &info) {
    info = Info{};
    struct stat status {};
    if (::fstat(fd_of(file), &status) != 0) return errno;
    fill(status, info);
    struct statfs system {};
    if (::fstatfs(fd_of(file), &system) == 0) info.modes_kept = keeps_modes(system);
    return 0;
}

int open_for_reading(const std::string &path, File &file, bool no_wait) {
    file = Access::own(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_wait ? O_NONBLOCK : 0)));
    return error_or_zero(file.is_open());
}

int open_for_writing(const std::string &path, File &file) {
    // O_CREAT without O_EXCL, as the shell opens: the kernel's protection of
    // FIFOs in shared sticky folders applies only to such an open.
    file = Access::own(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    return error_or_zero(file.is_open());
}

int may_write(const std::string &path) {
    return error_or_zero(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0);
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string leaf_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int resolve(const std::string &path, std::string &real) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return errno;
    real = resolved.get();
    return 0;
}

int may_create_in(const std::string &folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    return error_or_zero(::access(folder.c_str(), W_OK | X_OK) == 0);
}

unsigned default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

// --- PendingFile -------------------------------------------------------------
//
// Where the system offers unnamed files (O_TMPFILE), the content has no name
// at all until it is complete and on the disk; a new file then gets its name
// with linkat, which fails on a taken name, and a replacement first gets a
// hidden name and is renamed over the old file. Elsewhere a hidden named
// file beside the target plays the unnamed file's part. Either way the
// folder is flushed last, so that the name is on the disk too.

namespace {

std::string descriptor_path(const File &file) {
    return "/proc/self/fd/" + std::to_string(fd_of(file));
}

// linkat through /proc/self/fd is how an unnamed file gets a name without
// privileges (AT_EMPTY_PATH would need one); without /proc there is no way.
bool can_name_unnamed_files() { return ::access("/proc/self/fd", X_OK) == 0; }

std::string hidden_name(const std::string &folder) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto mixed = static_cast<unsigned long>(::getpid()) ^
                           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&random));
        for (size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(mixed >> (8 * i));
        }
    }
    std::string name = folder + "/" + PendingFile::kTemporaryPrefix;
    for (unsigned char byte : random) name += kLetters[byte % 62];
    return name;
}

bool no_hard_links(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == ENOSYS;
}

}  // namespace

PendingFile::~PendingFile() {
    file_.close();
    drop_temporary();
}

void PendingFile::drop_temporary() {
    if (temporary_.empty()) return;
    const SignalsHeld held;
    ::unlink(temporary_.c_str());
    forget(std::exchange(slot_, -1));
    temporary_.clear();
}

int PendingFile::start(const std::string &target, unsigned mode) {
    target_ = target;
    folder_ = folder_of(target);
#ifdef O_TMPFILE
    if (can_name_unnamed_files()) {
        const int fd = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = Access::own(fd);
            unnamed_ = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // EISDIR: a kernel that predates O_TMPFILE.
            return errno;
        }
    }
#endif
    if (!unnamed_) {
        const SignalsHeld held;
        std::string name = folder_ + "/" + kTemporaryPrefix + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // exclusive, mode 0600
        if (fd < 0) return errno;
        file_ = Access::own(fd);
        temporary_ = std::move(name);
        slot_ = remember(temporary_, false);
    }
    // The umask plays no part: the caller says who may read.
    return error_or_zero(::fchmod(fd_of(file_), static_cast<mode_t>(mode)) == 0);
}

int PendingFile::sync_folder() const {
    File folder = Access::own(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.is_open()) return errno;
    const int error = folder.sync();
    // Some file systems cannot flush a folder at all; nothing more to do there.
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) return 0;
    return error != 0 ? error : folder.close();
}

int PendingFile::commit_new() {
    if (const int error = file_.sync()) return error;
    if (unnamed_) {
        if (::linkat(AT_FDCWD, descriptor_path(file_).c_str(), AT_FDCWD, target_.c_str(),
                     AT_SYMLINK_FOLLOW) != 0) {
            return errno;
        }
    } else if (::link(temporary_.c_str(), target_.c_str()) == 0) {
        drop_temporary();
    } else {
        const int error = errno;
        if (!no_hard_links(error)) return error;
        const SignalsHeld held;
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                        RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return errno;
            // Neither hard links nor an exclusive rename: a last look at the
            // name leaves only a race with another writer of the same name.
            struct stat status {};
            if (::lstat(target_.c_str(), &status) == 0) return EEXIST;
            if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
        }
        forget(std::exchange(slot_, -1));
        temporary_.clear();
    }
    if (const int error = file_.close()) return error;
    return sync_folder();
}

int PendingFile::commit_replacing() {
    if (const int error = file_.sync()) return error;
    const SignalsHeld held;
    if (unnamed_) {
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            std::string name = hidden_name(folder_);
            if (::linkat(AT_FDCWD, descriptor_path(file_).c_str(), AT_FDCWD, name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = std::move(name);
                slot_ = remember(temporary_, false);
            } else if (errno != EEXIST || attempt == 100) {
                return errno;
            }
        }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    forget(std::exchange(slot_, -1));
    temporary_.clear();
    if (const int error = file_.close()) return error;
    return sync_folder();
}

// --- Standard streams --------------------------------------------------------

int capture_output(const std::function<void()> &body, std::string &printed) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    File read_end = Access::own(pipe_fds[0]);
    File write_end = Access::own(pipe_fds[1]);
    File saved = Access::own(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!saved.is_open() || ::dup2(fd_of(write_end), STDOUT_FILENO) < 0) return errno;
    write_end.close();
    // The library prints at most a few short lines, far less than a pipe
    // holds, so nothing blocks before the pipe is read below.
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
        }
    };
    {
        Restore restore{fd_of(saved)};
        body();
    }
    saved.close();
    char chunk[512];
    for (;;) {
        size_t got = 0;
        if (read_end.read(chunk, sizeof chunk, got) != 0 || got == 0) break;
        printed.append(chunk, got);
    }
    return 0;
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

struct CleanupSlot {
    volatile std::sig_atomic_t used;
    bool folder;
    char path[4096];
};

// The tool's only static state: what a signal handler must remove.
CleanupSlot g_cleanup_list[4];

// Removes what a folder holds, then the folder; with calls that are safe in
// a signal handler only.
void remove_folder(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    ::rmdir(path);
}

void work_off_cleanup_list(int signal) {
    for (CleanupSlot &slot : g_cleanup_list) {
        if (!slot.used) continue;
        if (slot.folder) {
            remove_folder(slot.path);
        } else {
            ::unlink(slot.path);
        }
    }
    // SA_RESETHAND put the default back; this ends the process as the
    // signal would have.
    ::raise(signal);
}

}  // namespace

void remove_on_signals() {
    for (int signal : kCleanupSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0) continue;
        // A signal the caller chose to ignore stays ignored.
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = work_off_cleanup_list;
        sigemptyset(&action.sa_mask);
        for (int other : kCleanupSignals) {
            if (other != signal) sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        ::sigaction(signal, &action, nullptr);
    }
}

int remember(const std::string &path, bool folder) {
    if (path.size() >= sizeof g_cleanup_list[0].path) return -1;
    const SignalsHeld held;
    for (int i = 0; i < static_cast<int>(std::size(g_cleanup_list)); ++i) {
        CleanupSlot &slot = g_cleanup_list[i];
        if (slot.used) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.folder = folder;
        slot.used = 1;
        return i;
    }
    return -1;
}

void forget(int slot) {
    if (slot < 0) return;
    const SignalsHeld held;
    g_cleanup_list[slot].used = 0;
}

int make_temporary_folder(const std::string &prefix, std::string &path) {
    const char *base = std::getenv("TMPDIR");
    path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix +
           ".XXXXXX";
    return error_or_zero(::mkdtemp(path.data()) != nullptr);
}

}  // namespace dazorid::platform
