// SPDX-License-Identifier: Apache-2.0
// Opening and reading the key file on POSIX systems; creating it is
// DurableFile's (fs/durable_posix.cpp).
#include "des/keyfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dazorid32::detail {

NativeHandle open_key_file(const NativePath &path, int &error) {
    // Without O_NONBLOCK a FIFO at the name would wait for a writer forever;
    // O_NOCTTY keeps a terminal there from becoming the process's own; and a
    // program that another thread starts meanwhile must not inherit the keys.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return fd < 0 ? kNoHandle : fd;
}

void close_key_file(NativeHandle file) {
    if (file != kNoHandle) ::close(file);
}

KeyFileResult read_key_block(NativeHandle file, KeyBlock &block) {
    std::memset(&block, 0, sizeof block);
    KeyFileResult result;
    // Only a regular file holds keys. A FIFO, socket, device or directory
    // under the name is no key file, and the name is still not free.
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        result.state = KeyFileState::Unreadable;
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.state = KeyFileState::NotRegular;
        return result;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(&block);
    std::size_t done = 0;
    while (done < sizeof block) {
        const ssize_t n = ::read(file, bytes + done, sizeof block - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = errno;
            std::memset(&block, 0, sizeof block);
            result.state = KeyFileState::Unreadable;
            return result;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    result.bytes = done;
    result.state = done == sizeof block ? KeyFileState::Read : KeyFileState::Short;
    return result;
}

}  // namespace dazorid32::detail
