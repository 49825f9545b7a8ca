// SPDX-License-Identifier: Apache-2.0
// The key file on Windows.
//
// The keys go to a temporary file of our own (CREATE_NEW) next to the key
// file, which MoveFileEx without MOVEFILE_REPLACE_EXISTING then puts in place:
// it refuses a taken name, so the key file appears whole and only once. The
// move keeps the temporary file's owner-only DACL.
#include "des/keyfile_io.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <io.h>
#include <windows.h>

namespace dazorid32::detail {

namespace {

// Right after another caller moved a new key file into place, the move still
// holds the file open with delete access for a moment, and fopen, which does
// not share delete access, fails with a sharing violation. The file is whole
// by then, so it is worth a short wait rather than being taken as unreadable.
// "N" keeps the handle from being inherited by a program that another thread
// starts meanwhile.
std::FILE *open_for_reading(const char *path) {
    for (int attempt = 0;; ++attempt) {
        std::FILE *file = std::fopen(path, "rbN");
        if (file != nullptr || errno != EACCES || _doserrno != ERROR_SHARING_VIOLATION ||
            attempt == 200) {
            return file;
        }
        Sleep(attempt < 20 ? 0 : 1);
    }
}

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
    return WriteFile(handle, &block, static_cast<DWORD>(kKeyFileBytes), &written,
                     nullptr) &&
           written == kKeyFileBytes && FlushFileBuffers(handle);
}

}  // namespace

KeyFileRead read_key_file(const char *path, KeyBlock &block) {
    std::FILE *file = open_for_reading(path);
    if (file == nullptr) {
        return errno == ENOENT ? KeyFileRead::Missing : KeyFileRead::Unreadable;
    }
    // Only a file on disk holds keys; a console, a pipe or NUL under the
    // name is unreadable, and reading the first two could wait forever.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        return KeyFileRead::Unreadable;
    }
    static_cast<void>(std::fread(&block, 1, kKeyFileBytes, file));
    std::fclose(file);
    return KeyFileRead::Read;
}

KeyFileCreate create_key_file(const char *path, const KeyBlock &block) {
    OwnerOnly owner_only;
    if (owner_only.attributes() == nullptr) {
        // Rather no key file than one that others may read.
        return KeyFileCreate::Failed;
    }
    // The temporary name lies beside the key file but does not grow from its
    // name, so that a key file name of the longest length still has room.
    const std::string path_text(path);
    const size_t leaf = path_text.find_last_of("/\\:");
    const std::string folder = leaf == std::string::npos ? "" : path_text.substr(0, leaf + 1);
    std::string temp;
    for (unsigned attempt = 0;; ++attempt) {
        temp = folder + ".dazorid32-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetCurrentThreadId()) + "-" + std::to_string(attempt);
        HANDLE handle = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, owner_only.attributes(),
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
            return KeyFileCreate::Failed;
        }
        const bool ok = write_all(handle, block);
        const bool closed = CloseHandle(handle);
        if (!ok || !closed) {
            DeleteFileA(temp.c_str());
            return KeyFileCreate::Failed;
        }
        break;
    }
    if (MoveFileExA(temp.c_str(), path, MOVEFILE_WRITE_THROUGH)) {
        return KeyFileCreate::Created;
    }
    const DWORD error = GetLastError();
    DeleteFileA(temp.c_str());
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? KeyFileCreate::Taken
               : KeyFileCreate::Failed;
}

}  // namespace dazorid32::detail
