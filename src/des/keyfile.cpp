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
#include <vector>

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

#ifdef _WIN32
// Right after another caller moved a new key file into place, the move still
// holds the file open with delete access for a moment, and fopen, which does
// not share delete access, fails with a sharing violation. The file is whole
// by then, so it is worth a short wait rather than being taken as unreadable.
std::FILE *open_for_reading(const char *path) {
    for (int attempt = 0;; ++attempt) {
        std::FILE *file = std::fopen(path, "rb");
        if (file != nullptr || errno != EACCES || _doserrno != ERROR_SHARING_VIOLATION ||
            attempt == 200) {
            return file;
        }
        Sleep(attempt < 20 ? 0 : 1);
    }
}
#else
std::FILE *open_for_reading(const char *path) { return std::fopen(path, "rb"); }
#endif

// Reads the first 24 bytes of an existing file. Bytes a short or unreadable
// file does not supply stay zero, and zero bytes never pass the parity check,
// so such keys are reported rather than guessed.
Open read_key_file(const char *path, KeyBlock &block) {
    std::memset(&block, 0, sizeof block);
    std::FILE *file = open_for_reading(path);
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

// A security descriptor whose DACL grants the current user alone read, write
// and delete access, the counterpart of mode 0600. It is marked protected so that inheritable
// entries of the directory are not merged into it. Volumes without ACLs
// (FAT) ignore it.
class OwnerOnly {
public:
    // Read, write and delete (the move into place needs it); nothing to run.
    static constexpr DWORD kOwnerAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got = size != 0 &&
                         GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user_.data())->User.Sid;
        const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE)) +
                               GetLengthSid(sid);
        acl_.resize(acl_size);
        auto *acl = reinterpret_cast<PACL>(acl_.data());
        ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, kOwnerAccess, sid) &&
              InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;

    SECURITY_ATTRIBUTES *attributes() { return ok_ ? &attributes_ : nullptr; }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

bool write_all(HANDLE handle, const KeyBlock &block) {
    DWORD written = 0;
    return WriteFile(handle, &block, static_cast<DWORD>(kKeyBytes), &written,
                     nullptr) &&
           written == kKeyBytes && FlushFileBuffers(handle);
}

// The keys go to a temporary file of our own (CREATE_NEW) next to the key
// file, which MoveFileEx without MOVEFILE_REPLACE_EXISTING then puts in place:
// it refuses a taken name, so the key file appears whole and only once. The
// move keeps the temporary file's owner-only DACL.
Create create_key_file(const char *path, const KeyBlock &block) {
    OwnerOnly owner_only;
    if (owner_only.attributes() == nullptr) {
        // Rather no key file than one that others may read.
        return Create::Failed;
    }
    std::string temp;
    for (unsigned attempt = 0;; ++attempt) {
        temp = std::string(path) + ".tmp" + std::to_string(GetCurrentProcessId()) +
               "." + std::to_string(GetCurrentThreadId()) + "." +
               std::to_string(attempt);
        HANDLE handle = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, owner_only.attributes(),
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
            return Create::Failed;
        }
        const bool ok = write_all(handle, block);
        const bool closed = CloseHandle(handle);
        if (!ok || !closed) {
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
