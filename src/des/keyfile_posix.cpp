// SPDX-License-Identifier: Apache-2.0
// The key file on POSIX systems.
//
// The new keys are written to a private temporary file in the key file's
// directory, flushed, and then linked to the key file's name, which fails if
// the name is taken: the file therefore appears only whole, and only once.
#include "des/keyfile_io.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dazorid32::detail {

namespace {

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

// Without hard links (some removable or network file systems) fall back to
// exclusive creation of the name itself; a failed write then removes the file
// this call created, so no half key file remains.
KeyFileCreate create_exclusive(const char *path, const KeyBlock &block) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? KeyFileCreate::Taken : KeyFileCreate::Failed;
    }
    bool ok = write_all(fd, block);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(path);
        return KeyFileCreate::Failed;
    }
    return KeyFileCreate::Created;
}

}  // namespace

KeyFileRead read_key_file(const char *path, KeyBlock &block) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unreadable;
    }
    // A directory opens on some systems and then reads nothing: all its keys
    // are missing, and the name is still not free.
    static_cast<void>(std::fread(&block, 1, kKeyFileBytes, file));
    std::fclose(file);
    return KeyFileRead::Read;
}

KeyFileCreate create_key_file(const char *path, const KeyBlock &block) {
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // mode 0600, in the key file's directory
    if (fd < 0) {
        return KeyFileCreate::Failed;
    }
    bool ok = write_all(fd, block);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return KeyFileCreate::Failed;
    }
    const int linked = ::link(temp.c_str(), path);
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return KeyFileCreate::Created;
    switch (link_error) {
    case EEXIST:
        return KeyFileCreate::Taken;
    case EPERM:
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case EMLINK:
    case ENOSYS:
        return create_exclusive(path, block);
    default:
        return KeyFileCreate::Failed;
    }
}

}  // namespace dazorid32::detail
