/*
 * Reads whole inputs into memory that is wiped before it is freed, puts results in place through
 * temporary files, and collects what a function prints. For output, destination() chooses between
 * writing into a device or pipe and filling a TempFile, which must get its access rights, then its
 * data, then its final name. Errors leave through fail() as a Failure exception, so the
 * destructors of Descriptor, TempFile and Buffer do the cleaning up. Text in stdio's buffer is
 * flushed before standard output is redirected, so that it goes where it was meant to.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace dazorid {

// main catches the Failure and exits with its status; kMisuse, from misuse() below, also gets a
// usage line there.
void fail(const std::string &message) { throw Failure(kFailed, message); }

void misuse(const std::string &message) { throw Failure(kMisuse, message); }

std::string error_text(int error) { return std::strerror(error); }

std::string shown(const std::string &path) {
    // "-" is named as an input here, so output code has to deal with "-" before it calls this, as
    // write_output does.
    return path == "-" ? std::string("standard input") : "'" + path + "'";
}

// --- Buffer ----------------------------------------------------------------

Buffer::~Buffer() {
    // Wipes the whole capacity and not just size_ bytes: after a resize() to less, old data still
    // lies behind the end. OPENSSL_cleanse is used because a compiler may drop a memset on memory
    // about to be freed.
    if (bytes_) OPENSSL_cleanse(bytes_.get(), capacity_);
}

// The source is left with no bytes, size 0 and capacity 0. A capacity left behind would make a
// later reserve() on it return early with no memory to write to.
Buffer::Buffer(Buffer &&other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer &Buffer::operator=(Buffer &&other) noexcept {
    // Without this test, assigning a buffer to itself would wipe the data it should keep.
    if (this != &other) {
        if (bytes_) OPENSSL_cleanse(bytes_.get(), capacity_);
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void Buffer::reserve(size_t capacity) {
    // Capacity never shrinks, so a request that already fits leaves the bytes where they are.
    if (capacity <= capacity_) return;
    // The new block comes first: if the allocation throws, the buffer is still as it was. The old
    // block is wiped after the copy, so growth leaves no stray data in freed memory.
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
    if (bytes_) OPENSSL_cleanse(bytes_.get(), capacity_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
}

void Buffer::resize(size_t size) {
    reserve(size);
    // Added bytes read as zero, even where an earlier shrink left old data.
    if (size > size_) std::memset(bytes_.get() + size_, 0, size - size_);
    size_ = size;
}

void Buffer::append(const void *data, size_t size) {
    // Lets |data| be null when there is nothing to add.
    if (size == 0) return;
    if (size_ + size > capacity_) {
        // Doubling keeps the number of copies low when data comes in pieces. An empty buffer given
        // 10 bytes gets 4096; a full one of 4096 given 1 more gets 8192; an empty one given 20000
        // gets 20000. |data| must not point into this buffer, whose old block is wiped and freed
        // here before the copy below.
        reserve(std::max(size_ + size, capacity_ < 4096 ? size_t{4096} : capacity_ * 2));
    }
    std::memcpy(bytes_.get() + size_, data, size);
    size_ += size;
}

// --- Input -------------------------------------------------------------------

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    // -1 when there is nothing to close. close() sets it before the result is known, so the
    // destructor does not close the number again, which another file might hold by then.
    int fd_;
};

[[noreturn]] void too_large(const std::string &path, const std::string &reason,
                            const std::string &size) {
    fail(shown(path) + " is too large (" + size + "): " + reason);
}

}  // namespace

Buffer read_input(const std::string &path, size_t limit, const std::string &limit_reason,
                  size_t spare) {
    const bool standard_input = path == "-";
    // Standard input is not owned: -1 here keeps the destructor from closing descriptor 0.
    Descriptor owned(standard_input ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = standard_input ? STDIN_FILENO : owned.get();
    if (fd < 0) fail(path + ": " + error_text(errno));

    Buffer buffer;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail(path + ": " + error_text(EISDIR));
        // A regular file that reports size 0 is read like a pipe, with the limit checked as data
        // comes, since some kernel files report 0 and still hold data.
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            const auto size = static_cast<unsigned long long>(info.st_size);
            if (size > limit) too_large(path, limit_reason, std::to_string(size) + " bytes");
            // Room for data and spare at once, so the buffer need not move: 100 bytes with a spare
            // of 8 reserve 109, and the final reserve(108) does nothing. The size passed the limit
            // before this cast, so it fits size_t.
            buffer.reserve(static_cast<size_t>(size) + spare + 1);
        }
    }
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path + ": " + error_text(errno));
        }
        if (got == 0) break;
        const auto count = static_cast<size_t>(got);
        // The buffer never holds more than |limit|, so the subtraction cannot wrap, while a sum
        // might. With a limit of 100000 and 65536 bytes read, 34464 are left, and a chunk of 40000
        // is refused.
        if (count > limit - buffer.size()) {
            too_large(path, limit_reason, "more than " + std::to_string(limit) + " bytes");
        }
        buffer.append(chunk, count);
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    // The caller can add up to |spare| bytes behind the data without the buffer moving.
    buffer.reserve(buffer.size() + spare);
    return buffer;
}

// --- Output ------------------------------------------------------------------

namespace {

// write() may take only part of the data, so the loop goes on from where it stopped; a call broken
// off by a signal is repeated. |path| serves the error message alone.
void write_all(int fd, const void *data, size_t size, const std::string &path) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("cannot write " + shown(path) + ": " + error_text(errno));
        bytes += put;
        size -= static_cast<size_t>(put);
    }
}

// A temporary file beside |path|, removed again unless it was kept.
class TempFile {
public:
    // The name lies in the directory of |path| because rename() and link() do not work across file
    // systems.
    explicit TempFile(const std::string &path) : name_(path + ".dazorid-XXXXXX") {
        // mkstemp() replaces the X's inside name_, which from then on holds the real name.
        fd_ = ::mkstemp(name_.data());  // O_CREAT | O_EXCL, mode 0600
        if (fd_ < 0) fail("cannot create " + shown(path) + ": " + error_text(errno));
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        // Also runs after write_new_private_file has linked the file to its final name: this
        // removes the temporary name, and the data stays under the other.
        if (!kept_) ::unlink(name_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &name() const { return name_; }
    int fd() const { return fd_; }
    // Writes, flushes to disk and closes.
    void fill(const void *data, size_t size, const std::string &path) {
        write_all(fd_, data, size, path);
        // Data reaches the disk before the caller gives the file its final name. fd_ is -1 after
        // the close, so fchmod() has to come before fill().
        if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
            fail("cannot write " + shown(path) + ": " + error_text(errno));
        }
    }
    void keep() { kept_ = true; }

private:
    std::string name_;
    int fd_ = -1;
    bool kept_ = false;
};

// mkstemp() makes files with mode 0600, so the usual rights are worked out here: those of the file
// being replaced, or for a new one 0666 less the umask, which gives 0644 for a umask of 022.
mode_t usual_mode(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_mode & 0777;
    // The umask can be read only by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where the bytes for |path| go: a regular file is replaced by renaming a
// temporary file over it, through any symbolic link, so that the link stays.
// Anything else that exists (a device, a pipe) has no file to replace: it is
// written into directly, or /dev/null would be renamed away.
struct Destination {
    std::string file;  // the regular file to create or replace
    bool direct;       // write into |file| as it is
};

Destination destination(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail("cannot write " + shown(path) + ": " + error_text(EISDIR));
        if (!S_ISREG(info.st_mode)) return {path, true};
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // With a null buffer realpath() allocates the result with malloc(), hence the release
            // through free().
            std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                             &std::free);
            if (!real) fail("cannot resolve " + shown(path) + ": " + error_text(errno));
            return {real.get(), false};
        }
        return {path, false};
    }
    // stat() follows links and lstat() does not: a name that only lstat() finds is a link whose
    // target cannot be reached.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0) {
        fail("cannot write " + shown(path) + ": it is a symbolic link to nothing");
    }
    return {path, false};
}

void write_direct(const std::string &path, const void *data, size_t size) {
    // No O_CREAT: if the device or pipe is gone by now, the open fails and no regular file appears
    // in its place.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot write " + shown(path) + ": " + error_text(errno));
    write_all(fd.get(), data, size, path);
    // Closed by hand because the destructor would drop an error that shows up only at the close.
    if (!fd.close()) fail("cannot write " + shown(path) + ": " + error_text(errno));
}

}  // namespace

void write_output(const std::string &path, const void *data, size_t size, Access access) {
    if (path == "-") {
        if (size > 0 && std::fwrite(data, 1, size, stdout) != size) {
            fail("cannot write to standard output: " + error_text(errno));
        }
        // Flushed here so that a full disk or closed pipe fails this command and is not noticed
        // only at exit.
        flush_stdout();
        return;
    }
    const Destination target = destination(path);
    if (target.direct) {
        write_direct(target.file, data, size);
        return;
    }
    // From here to the rename |target| is untouched; a failure on the way throws, and |temp|
    // removes its file.
    TempFile temp(target.file);
    const mode_t mode = access == Access::Private ? mode_t{0600} : usual_mode(target.file);
    if (::fchmod(temp.fd(), mode) != 0) {
        fail("cannot create " + shown(path) + ": " + error_text(errno));
    }
    temp.fill(data, size, path);
    if (::rename(temp.name().c_str(), target.file.c_str()) != 0) {
        fail("cannot write " + shown(path) + ": " + error_text(errno));
    }
    temp.keep();
}

void refuse_existing(const std::string &path) {
    struct stat info {};
    // lstat() makes a symbolic link to nothing count as taken too.
    if (::lstat(path.c_str(), &info) == 0) {
        fail(shown(path) + " exists already; it is not replaced (keys in it may be in use)");
    }
}

void write_new_private_file(const std::string &path, const void *data, size_t size) {
    // Refuses early, before any file is made; link() below then decides for good, since the name
    // may be taken in between. The mode stays the 0600 that mkstemp() gave.
    refuse_existing(path);
    TempFile temp(path);
    temp.fill(data, size, path);
    // link() fails on a taken name where rename() would replace it.
    if (::link(temp.name().c_str(), path.c_str()) == 0) return;
    // Saved because the calls below may change errno; the last line reports why link() failed.
    const int error = errno;
    if (error == EEXIST) refuse_existing(path);
    // File systems without hard links: rename, which the check above made
    // safe in all but a race with another writer of the same name.
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
        error == ENOSYS) {
        refuse_existing(path);
        if (::rename(temp.name().c_str(), path.c_str()) == 0) {
            temp.keep();
            return;
        }
    }
    fail("cannot create " + shown(path) + ": " + error_text(error));
}

void flush_stdout() {
    // fflush() tells of this flush alone; ferror() also finds a write that failed earlier, when
    // stdio emptied its buffer by itself. The mark is then cleared so that the same error is not
    // reported twice.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::clearerr(stdout);
        fail("cannot write to standard output: " + error_text(error));
    }
}

// --- Standard output capture ------------------------------------------------

std::string capture_stdout(const std::function<void()> &body) {
    // Text printed before must go to the real standard output and not into the pipe.
    flush_stdout();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) fail("cannot make a pipe: " + error_text(errno));
    Descriptor read_end(pipe_fds[0]);
    Descriptor write_end(pipe_fds[1]);
    Descriptor saved(::dup(STDOUT_FILENO));
    if (saved.get() < 0 || ::dup2(write_end.get(), STDOUT_FILENO) < 0) {
        fail("cannot redirect standard output: " + error_text(errno));
    }
    // Descriptor 1 is now the pipe's one write end here. Once Restore points it elsewhere the pipe
    // has no writer left, so the read loop sees the end; with this copy open it would wait
    // forever.
    write_end.close();
    // The library prints at most a few short lines, far less than a pipe
    // holds, so nothing blocks before the pipe is read below.
    struct Restore {
        int saved;
        ~Restore() {
            // What |body| left in stdio's buffer has to go out while descriptor 1 is still the
            // pipe.
            std::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
        }
    };
    {
        // The inner block ends before the pipe is read, and the destructor puts standard output
        // back even when |body| throws.
        Restore restore{saved.get()};
        body();
    }
    saved.close();
    std::string printed;
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        printed.append(chunk, static_cast<size_t>(got));
    }
    return printed;
}

void ensure_standard_streams() {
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

}  // namespace dazorid
