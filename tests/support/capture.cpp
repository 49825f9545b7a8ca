// SPDX-License-Identifier: Apache-2.0
#include "capture.h"

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace dazorid32::test {
namespace {

// The C runtime's descriptors stand in for POSIX ones on Windows; stdout is
// bound to descriptor 1 in the runtime the library shares with the tests.
#ifdef _WIN32
int open_pipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY); }
int duplicate(int fd) { return ::_dup(fd); }
int duplicate_onto(int from, int to) { return ::_dup2(from, to); }
void close_fd(int fd) { ::_close(fd); }
long read_fd(int fd, char *buffer, unsigned size) { return ::_read(fd, buffer, size); }
#else
int open_pipe(int fds[2]) { return ::pipe(fds); }
int duplicate(int fd) { return ::dup(fd); }
int duplicate_onto(int from, int to) { return ::dup2(from, to); }
void close_fd(int fd) { ::close(fd); }
long read_fd(int fd, char *buffer, unsigned size) {
    return static_cast<long>(::read(fd, buffer, size));
}
#endif

// Standard output redirected into a pipe for the object's lifetime; the
// destructor puts it back on every path, so a throwing body cannot leave the
// test runner writing into a pipe nobody reads.
class StdoutToPipe {
public:
    StdoutToPipe() {
        std::fflush(stdout);
        int fds[2];
        if (open_pipe(fds) != 0) throw std::runtime_error("pipe failed");
        saved_ = duplicate(1);
        if (saved_ < 0 || duplicate_onto(fds[1], 1) < 0) {
            if (saved_ >= 0) close_fd(saved_);
            close_fd(fds[0]);
            close_fd(fds[1]);
            throw std::runtime_error("cannot redirect standard output");
        }
        close_fd(fds[1]);
        read_end_ = fds[0];
    }
    ~StdoutToPipe() {
        restore();
        close_fd(read_end_);
    }
    StdoutToPipe(const StdoutToPipe &) = delete;
    StdoutToPipe &operator=(const StdoutToPipe &) = delete;

    // Puts standard output back, which closes the pipe's last write end, and
    // returns what the pipe holds.
    std::string drain() {
        restore();
        std::string text;
        char buffer[4096];
        long n;
        while ((n = read_fd(read_end_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        duplicate_onto(saved_, 1);
        close_fd(saved_);
        saved_ = -1;
    }

    int saved_ = -1;
    int read_end_ = -1;
};

}  // namespace

std::string capture_stdout(const std::function<void()> &body) {
    StdoutToPipe redirect;
    body();
    return redirect.drain();
}

}  // namespace dazorid32::test
