// The key file: 24 raw bytes, K1 K2 K3, created once with fresh keys and never
// rewritten afterwards.
//
// Creation must not lose keys that another caller already uses. The new keys
// are written to a private temporary file in the same directory, flushed, and
// then linked to the key file's name, which fails if the name is taken: the
// file therefore appears only whole, and only once. A caller that loses the
// race loads the winner's keys instead of its own.
#include "dazorid32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/wipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using dazorid32::detail::Wipe;

namespace {

constexpr size_t kKeyBytes = 24;

struct KeyBlock {
    DES_cblock key[3];
};

enum class Open { Read, Missing, Unreadable };

// Reads the first 24 bytes of an existing file. Bytes a short or unreadable
// file does not supply stay zero, and zero bytes never pass the parity check,
// so such keys are reported rather than guessed.
Open read_key_file(const char *path, KeyBlock &block) {
    std::memset(&block, 0, sizeof block);
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return errno == ENOENT ? Open::Missing : Open::Unreadable;
    }
    // A short read leaves the missing bytes zero. A directory opens on some
    // systems and then reads nothing: all its keys are missing, and the name
    // is still not free.
    static_cast<void>(std::fread(&block, 1, kKeyBytes, file));
    std::fclose(file);
    return Open::Read;
}

bool make_keys(KeyBlock &block) {
    for (DES_cblock &key : block.key) {
        if (des_random_key(&key) != 1) {
            return false;
        }
    }
    return true;
}

enum class Create { Created, Taken, Failed };

#ifdef _WIN32

bool write_all(HANDLE handle, const KeyBlock &block) {
    DWORD written = 0;
    return WriteFile(handle, &block, static_cast<DWORD>(kKeyBytes), &written,
                     nullptr) &&
           written == kKeyBytes && FlushFileBuffers(handle);
}

// Windows has no link-into-place that fails on a taken name for ordinary
// programs, but MoveFileEx without MOVEFILE_REPLACE_EXISTING is exactly that:
// it refuses to replace an existing file.
Create create_key_file(const char *path, const KeyBlock &block) {
    std::string temp;
    for (unsigned attempt = 0;; ++attempt) {
        temp = std::string(path) + ".tmp" + std::to_string(GetCurrentProcessId()) +
               "." + std::to_string(GetCurrentThreadId()) + "." +
               std::to_string(attempt);
        HANDLE handle = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
            return Create::Failed;
        }
        const bool ok = write_all(handle, block);
        CloseHandle(handle);
        if (!ok) {
            DeleteFileA(temp.c_str());
            return Create::Failed;
        }
        break;
    }
    if (MoveFileExA(temp.c_str(), path, MOVEFILE_WRITE_THROUGH)) {
        return Create::Created;
    }
    const DWORD error = GetLastError();
    DeleteFileA(temp.c_str());
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? Create::Taken
               : Create::Failed;
}

#else

bool write_all(int fd, const KeyBlock &block) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&block);
    size_t done = 0;
    while (done < kKeyBytes) {
        ssize_t n = ::write(fd, bytes + done, kKeyBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Without hard links (some removable or network file systems) fall back to
// exclusive creation of the name itself; a failed write then removes the file
// this call created, so no half key file remains.
Create create_exclusive(const char *path, const KeyBlock &block) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Create::Taken : Create::Failed;
    }
    bool ok = write_all(fd, block);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(path);
        return Create::Failed;
    }
    return Create::Created;
}

Create create_key_file(const char *path, const KeyBlock &block) {
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // mode 0600, in the key file's directory
    if (fd < 0) {
        return Create::Failed;
    }
    bool ok = write_all(fd, block);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return Create::Failed;
    }
    const int linked = ::link(temp.c_str(), path);
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return Create::Created;
    switch (link_error) {
    case EEXIST:
        return Create::Taken;
    case EPERM:
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case EMLINK:
    case ENOSYS:
        return create_exclusive(path, block);
    default:
        return Create::Failed;
    }
}

#endif

// Fills |block| with the keys stored under |path|, creating the file first
// when the name is free. Keys that cannot be obtained are left zero.
void obtain_keys(const char *path, KeyBlock &block) {
    if (read_key_file(path, block) != Open::Missing) {
        return;
    }
    if (!make_keys(block)) {
        std::memset(&block, 0, sizeof block);
        return;
    }
    switch (create_key_file(path, block)) {
    case Create::Created:
        return;
    case Create::Taken:
        read_key_file(path, block);
        return;
    case Create::Failed:
        // Keys that no file keeps would encrypt data nobody can decrypt later.
        std::memset(&block, 0, sizeof block);
        return;
    }
}

}  // namespace

extern "C" DAZORID32_API void DESede_get_key(const char *path,
                                             DESede_key_schedule *keys) {
    KeyBlock block;
    Wipe wipe_block(block);
    obtain_keys(path, block);
    DES_key_schedule *fields[3] = {&keys->K1, &keys->K2, &keys->K3};
    for (int i = 0; i < 3; ++i) {
        const int32_t result = des_set_key_checked(&block.key[i], fields[i]);
        if (result != 0) {
            std::printf("Key error %d\n", result);
        }
    }
}
