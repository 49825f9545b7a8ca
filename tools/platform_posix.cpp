// SPDX-License-Identifier: Apache-2.0
// The POSIX side of platform.h.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

void fill(const struct stat &status, Info &info) {
    info.kind = kind_of(status.st_mode);
    info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    info.mode = static_cast<unsigned>(status.st_mode & 0777);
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
    return 0;
}

int describe(const File &file, Info &info) {
    info = Info{};
    struct stat status {};
    if (::fstat(fd_of(file), &status) != 0) return errno;
    fill(status, info);
    return 0;
}

int open_for_reading(const std::string &path, File &file) {
    file = Access::own(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return error_or_zero(file.is_open());
}

int open_for_writing(const std::string &path, File &file) {
    file = Access::own(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return error_or_zero(file.is_open());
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

PendingFile::~PendingFile() {
    file_.close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

int PendingFile::start(const std::string &target, unsigned mode) {
    target_ = target;
    std::string name = target + ".dazorid-XXXXXX";
    // mkstemp creates exclusively, readable by the owner only.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    temporary_ = std::move(name);
    file_ = Access::own(fd);
    if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno;
    return 0;
}

int PendingFile::finish() {
    if (const int error = file_.sync()) return error;
    return file_.close();
}

int PendingFile::commit_replacing() {
    if (const int error = finish()) return error;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    temporary_.clear();
    return 0;
}

int PendingFile::commit_new() {
    if (const int error = finish()) return error;
    // link() fails on a taken name where rename() would replace it.
    if (::link(temporary_.c_str(), target_.c_str()) == 0) return 0;
    const int error = errno;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK &&
        error != ENOSYS) {
        return error;
    }
    // File systems without hard links: rename, after a last look at the
    // name, which leaves only a race with another writer of the same name.
    struct stat status {};
    if (::lstat(target_.c_str(), &status) == 0) return EEXIST;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    temporary_.clear();
    return 0;
}

// --- Mapping -----------------------------------------------------------------

Mapping::~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

int Mapping::map(const File &file, size_t size) {
    void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_of(file), 0);
    if (data == MAP_FAILED) return errno;
    data_ = data;
    size_ = size;
    return 0;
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
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

int make_temporary_folder(const std::string &prefix, std::string &path) {
    const char *base = std::getenv("TMPDIR");
    path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix +
           ".XXXXXX";
    return error_or_zero(::mkdtemp(path.data()) != nullptr);
}

}  // namespace dazorid::platform
