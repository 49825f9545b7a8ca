// SPDX-License-Identifier: Apache-2.0
// The key file on POSIX systems.
//
// A new key file must appear only whole, only while the name is free, and
// only once it is on disk: a caller encrypts with the keys as soon as the
// call returns, so a power cut after that must not take the file away. The
// keys are therefore written and flushed before the file gets its name, the
// name is given by an operation that refuses a taken one, and the directory
// is flushed before the call reports success.
//
// Every descriptor is opened close-on-exec: a program that another thread
// starts meanwhile must not inherit the key file.
#include "des/keyfile_io.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dazorid32::detail {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes now, for callers that must know whether the close succeeded.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, const KeyBlock &block) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&block);
    size_t done = 0;
    while (done < kKeyFileBytes) {
        ssize_t n = ::write(fd, bytes + done, kKeyFileBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The errors with which link() tells that the file system has no hard links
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

// Where the caller learns whether a file that now bears the key file's name
// is on disk. The file stays either way: another caller may have loaded its
// keys already, and removing it would let the next call make different ones.
KeyFileCreate created_in(int dir_fd) {
    return ::fsync(dir_fd) == 0 ? KeyFileCreate::Created : KeyFileCreate::Failed;
}

// A name of ours that must not stay is removed at once, and the removal
// flushed, so that it does not come back after a crash.
void remove_and_flush(const std::string &temp, int dir_fd) {
    ::unlink(temp.c_str());
    static_cast<void>(::fsync(dir_fd));
}

enum class Attempt { Done, Unsupported };

#ifdef O_TMPFILE
// An unnamed file in the key file's directory, linked to the name once it
// holds the keys: a crash or a kill at any moment leaves either no file or
// the whole key file, and never a temporary name. linkat through /proc
// rather than with AT_EMPTY_PATH, which needs a privilege.
Attempt create_unnamed(const char *path, const std::string &dir, int dir_fd,
                       const KeyBlock &block, KeyFileCreate &result) {
    Descriptor file(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file.valid()) return Attempt::Unsupported;
    if (!write_all(file.get(), block)) {
        result = KeyFileCreate::Failed;
        return Attempt::Done;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
        result = created_in(dir_fd);
        return Attempt::Done;
    }
    const int error = errno;
    if (error == EEXIST) {
        result = KeyFileCreate::Taken;
        return Attempt::Done;
    }
    // Without /proc, or without hard links, the named paths below still work.
    if (error == ENOENT || no_hard_links(error)) return Attempt::Unsupported;
    result = KeyFileCreate::Failed;
    return Attempt::Done;
}
#endif

// Exclusive creation of the name itself, the last resort of a file system
// that can neither link nor rename without replacing. Until the write ends,
// concurrent callers can see the file empty; a failed write removes the file
// this call created, so no half key file remains.
KeyFileCreate create_exclusive(const char *path, int dir_fd, const KeyBlock &block) {
    Descriptor file(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return errno == EEXIST ? KeyFileCreate::Taken : KeyFileCreate::Failed;
    }
    bool ok = write_all(file.get(), block);
    ok = file.close() && ok;
    if (!ok) {
        remove_and_flush(path, dir_fd);
        return KeyFileCreate::Failed;
    }
    return created_in(dir_fd);
}

// Without hard links a rename that refuses a taken name still puts the file
// there whole; renameat2 is Linux's.
Attempt rename_no_replace(const std::string &temp, const char *path, int dir_fd,
                          KeyFileCreate &result) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
        result = created_in(dir_fd);
        return Attempt::Done;
    }
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || no_hard_links(error)) {
        return Attempt::Unsupported;
    }
    remove_and_flush(temp, dir_fd);
    result = error == EEXIST ? KeyFileCreate::Taken : KeyFileCreate::Failed;
    return Attempt::Done;
#else
    static_cast<void>(temp);
    static_cast<void>(path);
    static_cast<void>(dir_fd);
    static_cast<void>(result);
    return Attempt::Unsupported;
#endif
}

// A named temporary file beside the key file, linked to the name and then
// removed. A kill between its creation and its removal can leave the
// temporary name behind; the unnamed file above does not.
KeyFileCreate create_named(const char *path, const std::string &dir, int dir_fd,
                           const KeyBlock &block) {
    // Beside the key file, but not grown from its name: a name of the longest
    // length must still leave room for the temporary one.
    std::string temp = dir + "/.dazorid32-XXXXXX";
    Descriptor file(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!file.valid()) {
        return KeyFileCreate::Failed;
    }
    bool ok = write_all(file.get(), block);
    ok = file.close() && ok;
    if (!ok) {
        remove_and_flush(temp, dir_fd);
        return KeyFileCreate::Failed;
    }
    if (::link(temp.c_str(), path) == 0) {
        ::unlink(temp.c_str());
        return created_in(dir_fd);
    }
    const int link_error = errno;
    if (no_hard_links(link_error)) {
        KeyFileCreate result = KeyFileCreate::Failed;
        if (rename_no_replace(temp, path, dir_fd, result) == Attempt::Done) {
            return result;
        }
        remove_and_flush(temp, dir_fd);
        return create_exclusive(path, dir_fd, block);
    }
    remove_and_flush(temp, dir_fd);
    return link_error == EEXIST ? KeyFileCreate::Taken : KeyFileCreate::Failed;
}

}  // namespace

KeyFileRead read_key_file(const char *path, KeyBlock &block) {
    // Without O_NONBLOCK a FIFO at the name would wait for a writer forever.
    Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unreadable;
    }
    // Only a regular file holds keys. A FIFO, socket, device or directory
    // under the name is unreadable, and the name is still not free.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return KeyFileRead::Unreadable;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(&block);
    size_t done = 0;
    while (done < kKeyFileBytes) {
        const ssize_t n = ::read(file.get(), bytes + done, kKeyFileBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return KeyFileRead::Read;
}

KeyFileCreate create_key_file(const char *path, const KeyBlock &block) {
    // The directory is opened first: a file that could not be flushed into
    // it is not created at all.
    const std::string dir = directory_of(path);
    Descriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) {
        return KeyFileCreate::Failed;
    }
#ifdef O_TMPFILE
    KeyFileCreate result = KeyFileCreate::Failed;
    if (create_unnamed(path, dir, dir_fd.get(), block, result) == Attempt::Done) {
        return result;
    }
#endif
    return create_named(path, dir, dir_fd.get(), block);
}

}  // namespace dazorid32::detail
