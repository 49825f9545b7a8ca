// SPDX-License-Identifier: Apache-2.0
// The Windows side of platform.h.
//
// Names arrive as UTF-8 (the program's manifest makes UTF-8 the process code
// page, so argv is UTF-8 on systems that honour it) and go to the wide-char
// calls; a name that is no valid UTF-8 came in the legacy code page of a
// system that ignored the manifest and is read in that code page instead.
// The library opens its key file with fopen, in the process code page: a
// non-ASCII key file name reaches it only where that code page is UTF-8.
#define _CRT_RAND_S
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

namespace dazorid::platform {

struct Access {
    static HANDLE handle(const File &file) { return reinterpret_cast<HANDLE>(file.native_); }
    static File own(HANDLE handle) {
        File file;
        file.native_ = reinterpret_cast<std::intptr_t>(handle);
        file.owned_ = handle != INVALID_HANDLE_VALUE;
        return file;
    }
};

namespace {

HANDLE handle_of(const File &file) { return Access::handle(file); }

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_NOT_SUPPORTED:
        return ENOTSUP;
    default:
        return EIO;
    }
}

int last_error() { return errno_of(GetLastError()); }
int error_or_zero(bool ok) { return ok ? 0 : last_error(); }

std::wstring widen(const std::string &text) {
    if (text.empty()) return {};
    for (UINT page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size = MultiByteToWideChar(page, flags, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
        if (size <= 0) continue;
        std::wstring wide(static_cast<size_t>(size), L'\0');
        MultiByteToWideChar(page, flags, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
        return wide;
    }
    return {};
}

std::string narrow(const std::wstring &wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// The token's user, whose files count as the caller's.
class CurrentUser {
public:
    CurrentUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        data_.resize(size);
        ok_ = size != 0 && GetTokenInformation(token, TokenUser, data_.data(), size, &size);
        CloseHandle(token);
    }
    PSID sid() const {
        return ok_ ? reinterpret_cast<const TOKEN_USER *>(data_.data())->User.Sid : nullptr;
    }

private:
    std::vector<unsigned char> data_;
    bool ok_ = false;
};

bool is_system_or_administrators(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// A security descriptor whose DACL grants the current user alone what mode
// 0600 grants on POSIX (and delete, which a later replacement needs),
// protected from the folder's inheritable entries. For a folder the entry is
// inherited by what is made in it.
class OwnerOnly {
public:
    explicit OwnerOnly(bool folder) {
        PSID sid = user_.sid();
        if (sid == nullptr) return;
        const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE)) +
                               GetLengthSid(sid);
        acl_.resize(acl_size);
        auto *acl = reinterpret_cast<PACL>(acl_.data());
        const DWORD access = folder ? FILE_ALL_ACCESS : FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
        const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
        ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, access, sid) &&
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
    CurrentUser user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL |
                               WRITE_DAC | WRITE_OWNER | DELETE;
constexpr DWORD kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// Who owns the file and, as rwx bits for "others", what its DACL grants
// anyone but the owner, the system and the administrators: the part of the
// ACL that says whether someone else could read or replace keys. No ACL at
// all (FAT) keeps nothing, as on POSIX mounts that make up their modes.
void fill_security(HANDLE handle, Info &info) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    info.mode = 0600;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        info.modes_kept = false;
        return;
    }
    const CurrentUser user;
    if (owner != nullptr && user.sid() != nullptr && EqualSid(owner, user.sid())) {
        info.owner = Owner::Caller;
    } else if (owner != nullptr && is_system_or_administrators(owner)) {
        info.owner = Owner::Root;
    } else if (owner != nullptr) {
        info.owner = Owner::Other;
    }
    if (owner != nullptr && IsValidSid(owner) && *GetSidSubAuthorityCount(owner) > 0) {
        info.owner_id = *GetSidSubAuthority(owner, *GetSidSubAuthorityCount(owner) - 1u);
    }
    if (dacl == nullptr) {
        // A NULL DACL lets everyone do everything.
        info.mode = 0666;
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void *entry = nullptr;
            if (!GetAce(dacl, i, &entry)) continue;
            const auto *header = static_cast<const ACE_HEADER *>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
                continue;
            }
            const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
            auto *sid = reinterpret_cast<PSID>(const_cast<DWORD *>(&allowed->SidStart));
            if ((owner != nullptr && EqualSid(sid, owner)) ||
                (user.sid() != nullptr && EqualSid(sid, user.sid())) ||
                is_system_or_administrators(sid) || IsWellKnownSid(sid, WinCreatorOwnerSid)) {
                continue;
            }
            if (allowed->Mask & kReadRights) info.mode |= 044;
            if (allowed->Mask & kWriteRights) info.mode |= 022;
        }
    }
    LocalFree(descriptor);
}

int describe_handle(HANDLE handle, Info &info) {
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_UNKNOWN:
        if (GetLastError() != NO_ERROR) return last_error();
        [[fallthrough]];
    default:
        info.kind = Kind::Other;
        info.mode = 0600;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(handle, &about)) {
        // Wine's handles for a program's inherited standard streams answer
        // only for their size; without an identity such a file is still a
        // file of that size, which is all that reading it needs.
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle, &size)) return last_error();
        info.kind = Kind::Regular;
        info.size = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
        info.mode = 0600;
        info.modes_kept = false;
        return 0;
    }
    info.kind = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory
                                                                     : Kind::Regular;
    info.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
    info.device = about.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    fill_security(handle, info);
    // A read-only file is one that no one may write, whatever the ACL says.
    if (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~0222u;
    return 0;
}

// Opens a name to look at it, directories included.
HANDLE open_to_describe(const std::wstring &path, DWORD flags) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    }
    return handle;
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The length of a drive prefix such as "C:".
size_t drive_length(const std::string &path) {
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// Locks the cleanup list against the console handler, which runs on a
// thread of its own: a name is made and listed, or moved and struck off,
// while the handler waits.
SRWLOCK g_cleanup_lock = SRWLOCK_INIT;

class CleanupHeld {
public:
    CleanupHeld() { AcquireSRWLockExclusive(&g_cleanup_lock); }
    ~CleanupHeld() { ReleaseSRWLockExclusive(&g_cleanup_lock); }
    CleanupHeld(const CleanupHeld &) = delete;
    CleanupHeld &operator=(const CleanupHeld &) = delete;
};

std::string random_letters(size_t count) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters;
    for (size_t i = 0; i < count; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) value = GetTickCount() ^ (GetCurrentProcessId() << 8) ^ static_cast<unsigned>(i);
        letters += kLetters[value % 62];
    }
    return letters;
}

}  // namespace

// --- File --------------------------------------------------------------------

File::~File() {
    if (owned_ && native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

File::File(File &&other) noexcept
    : native_(std::exchange(other.native_, -1)), owned_(std::exchange(other.owned_, false)) {}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (owned_ && native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = std::exchange(other.native_, -1);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

File File::standard(Stream stream) {
    File file;
    file.native_ = _get_osfhandle(static_cast<int>(stream));
    return file;
}

int File::close() {
    const auto handle = reinterpret_cast<HANDLE>(std::exchange(native_, -1));
    if (!std::exchange(owned_, false) || handle == INVALID_HANDLE_VALUE) return 0;
    return error_or_zero(CloseHandle(handle));
}

int File::read(void *data, size_t size, size_t &got) const {
    const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(native_), data, wanted, &n, nullptr)) {
        const DWORD error = GetLastError();
        // The writer of a pipe went away: the end of its data.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            got = 0;
            return 0;
        }
        // A handle without read access (the null device that stands in for
        // a closed stream), as POSIX reports a descriptor open for writing.
        return error == ERROR_ACCESS_DENIED ? EBADF : errno_of(error);
    }
    got = n;
    return 0;
}

int File::write_all(const void *data, size_t size) const {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(native_), bytes, chunk, &put, nullptr)) {
            const DWORD error = GetLastError();
            return error == ERROR_ACCESS_DENIED ? EBADF : errno_of(error);
        }
        if (put == 0) return EIO;
        bytes += put;
        size -= put;
    }
    return 0;
}

int File::sync() const { return error_or_zero(FlushFileBuffers(reinterpret_cast<HANDLE>(native_))); }

// --- Names -------------------------------------------------------------------

int describe(const std::string &path, Info &info) {
    info = Info{};
    const std::wstring wide = widen(path);
    if (wide.empty()) return path.empty() ? 0 : EINVAL;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    info.link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    HANDLE handle = open_to_describe(wide, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!is_missing(error)) return errno_of(error);
        // The name itself may still be there: a link that points at nothing.
        HANDLE self = open_to_describe(wide, FILE_FLAG_OPEN_REPARSE_POINT);
        if (self != INVALID_HANDLE_VALUE) {
            info.link = true;
            CloseHandle(self);
        }
        return 0;
    }
    const int error = describe_handle(handle, info);
    CloseHandle(handle);
    return error;
}

int describe(const File &file, Info &info) {
    info = Info{};
    return describe_handle(handle_of(file), info);
}

int open_for_reading(const std::string &path, File &file, bool) {
    // Named pipes never wait for a writer here: opening one connects or
    // fails at once. Folders open too, so that the caller learns what the
    // name is rather than a bare "access denied".
    file = Access::own(CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return error_or_zero(file.is_open());
}

int open_for_writing(const std::string &path, File &file) {
    file = Access::own(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return error_or_zero(file.is_open());
}

int may_write(const std::string &path) {
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
    // Opening for writing changes nothing and asks the file's ACL.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Open elsewhere without sharing: the rights are not what stops it.
        return error == ERROR_SHARING_VIOLATION ? 0 : errno_of(error);
    }
    CloseHandle(handle);
    return 0;
}

std::string folder_of(const std::string &path) {
    const size_t drive = drive_length(path);
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash < drive) return drive != 0 ? path.substr(0, drive) : ".";
    // A run of separators counts as one.
    while (slash > drive && is_separator(path[slash - 1])) --slash;
    if (slash == drive) return path.substr(0, drive + 1);
    return path.substr(0, slash);
}

std::string leaf_of(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return path.substr(drive_length(path));
    return path.substr(slash + 1);
}

int resolve(const std::string &path, std::string &real) {
    HANDLE handle = open_to_describe(widen(path), 0);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    std::wstring name(MAX_PATH, L'\0');
    DWORD size = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    if (size >= name.size()) {
        name.resize(size + 1);
        size = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    const int error = size == 0 ? last_error() : 0;
    CloseHandle(handle);
    if (error != 0) return error;
    name.resize(size);
    // The \\?\ form is for the system's own calls; users read C:\...
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        name = L"\\" + name.substr(7);
    } else if (name.rfind(L"\\\\?\\", 0) == 0) {
        name = name.substr(4);
    }
    real = narrow(name);
    return 0;
}

int may_create_in(const std::string &folder) {
    Info info;
    if (const int error = describe(folder, info)) return error;
    if (info.kind == Kind::Missing) return ENOENT;
    if (info.kind != Kind::Directory) return ENOTDIR;
    HANDLE handle = CreateFileW(widen(folder).c_str(), FILE_ADD_FILE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    CloseHandle(handle);
    return 0;
}

// A new file that is not private takes the folder's inherited ACL, which
// commonly lets others read; 0644 says as much, and PendingFile reads any
// rights beyond the owner's as "keep the inherited ACL".
unsigned default_mode() { return 0644; }

// --- PendingFile -------------------------------------------------------------
//
// The content goes to a hidden name of its own beside the target, created
// exclusively, flushed and closed; a move with write-through then gives it
// the target's name, replacing an old file or refusing a taken name. A move
// within a volume is one step of the file system: the target is never seen
// half written. Windows has no way to flush a folder; the write-through move
// is what puts the name on the disk.

PendingFile::~PendingFile() {
    file_.close();
    drop_temporary();
}

void PendingFile::drop_temporary() {
    if (temporary_.empty()) return;
    const CleanupHeld held;
    DeleteFileW(widen(temporary_).c_str());
    forget(std::exchange(slot_, -1));
    temporary_.clear();
}

int PendingFile::start(const std::string &target, unsigned mode) {
    target_ = target;
    folder_ = folder_of(target);
    // Access rights for the owner alone become an ACL for the owner alone;
    // anything wider leaves the folder's inherited ACL in place.
    OwnerOnly owner_only(false);
    SECURITY_ATTRIBUTES *security = nullptr;
    if ((mode & 077u) == 0) {
        security = owner_only.attributes();
        // Rather no file than one that others may read.
        if (security == nullptr) return EACCES;
    }
    const std::string base = folder_ + "\\" + kTemporaryPrefix;
    for (int attempt = 0;; ++attempt) {
        const CleanupHeld held;
        std::string name = base + random_letters(6);
        HANDLE handle = CreateFileW(widen(name).c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100) {
                continue;
            }
            return errno_of(error);
        }
        file_ = Access::own(handle);
        temporary_ = std::move(name);
        slot_ = remember(temporary_, false);
        return 0;
    }
}

int PendingFile::sync_folder() const { return 0; }

int PendingFile::commit_new() {
    if (const int error = file_.sync()) return error;
    if (const int error = file_.close()) return error;
    const CleanupHeld held;
    if (!MoveFileExW(widen(temporary_).c_str(), widen(target_).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : errno_of(error);
    }
    forget(std::exchange(slot_, -1));
    temporary_.clear();
    return sync_folder();
}

int PendingFile::commit_replacing() {
    if (const int error = file_.sync()) return error;
    if (const int error = file_.close()) return error;
    const CleanupHeld held;
    if (!MoveFileExW(widen(temporary_).c_str(), widen(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    forget(std::exchange(slot_, -1));
    temporary_.clear();
    return sync_folder();
}

// --- Standard streams --------------------------------------------------------

// The library prints through the same msvcrt as the tool, so pointing the
// C runtime's descriptor 1 at a pipe catches what it prints.
int capture_output(const std::function<void()> &body, std::string &printed) {
    int pipe_fds[2];
    if (_pipe(pipe_fds, 65536, _O_BINARY | _O_NOINHERIT) != 0) return errno;
    const int saved = _dup(1);
    if (saved < 0 || _dup2(pipe_fds[1], 1) != 0) {
        const int error = errno;
        if (saved >= 0) _close(saved);
        _close(pipe_fds[0]);
        _close(pipe_fds[1]);
        return error;
    }
    _close(pipe_fds[1]);
    // The library prints at most a few short lines, far less than the pipe
    // holds, so nothing blocks before the pipe is read below.
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stdout);
            _dup2(saved, 1);
            _close(saved);
        }
    };
    {
        Restore restore{saved};
        body();
    }
    char chunk[512];
    for (;;) {
        const int got = _read(pipe_fds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        printed.append(chunk, static_cast<size_t>(got));
    }
    _close(pipe_fds[0]);
    return 0;
}

void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle == -1 || handle == -2 || handle == 0) {
            // The wrong direction on purpose: reads of a closed input and
            // writes to a closed output fail with EBADF, as they would have.
            const int null = _open("NUL", (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
            if (null >= 0 && null != fd) {
                _dup2(null, fd);
                _close(null);
            }
        }
        // Bytes pass unchanged: no line ends added, no end at ^Z.
        _setmode(fd, _O_BINARY);
    }
}

// --- The cleanup list --------------------------------------------------------

namespace {

struct CleanupSlot {
    volatile LONG used;
    bool folder;
    wchar_t path[4096];
};

// The tool's only static state: what the console handler must remove.
CleanupSlot g_cleanup_list[4];

void remove_folder(const wchar_t *path) {
    std::wstring pattern = std::wstring(path) + L"\\*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
                continue;
            }
            DeleteFileW((std::wstring(path) + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path);
}

// Ctrl+C, Ctrl+Break, a closed console, logoff and shutdown end the tool
// as the POSIX signals do; the list is worked off first. The lock is never
// released: the process ends right after.
BOOL WINAPI work_off_cleanup_list(DWORD) {
    AcquireSRWLockExclusive(&g_cleanup_lock);
    for (CleanupSlot &slot : g_cleanup_list) {
        if (!slot.used) continue;
        if (slot.folder) {
            remove_folder(slot.path);
        } else {
            DeleteFileW(slot.path);
        }
    }
    return FALSE;
}

}  // namespace

void remove_on_signals() { SetConsoleCtrlHandler(work_off_cleanup_list, TRUE); }

int remember(const std::string &path, bool folder) {
    const std::wstring wide = widen(path);
    if (wide.empty() || wide.size() >= std::size(g_cleanup_list[0].path)) return -1;
    // The lock may already be held by a caller that makes and lists a name.
    const bool locked = TryAcquireSRWLockExclusive(&g_cleanup_lock);
    int taken = -1;
    for (int i = 0; i < static_cast<int>(std::size(g_cleanup_list)); ++i) {
        CleanupSlot &slot = g_cleanup_list[i];
        if (slot.used) continue;
        std::wmemcpy(slot.path, wide.c_str(), wide.size() + 1);
        slot.folder = folder;
        InterlockedExchange(&slot.used, 1);
        taken = i;
        break;
    }
    if (locked) ReleaseSRWLockExclusive(&g_cleanup_lock);
    return taken;
}

void forget(int slot) {
    if (slot < 0) return;
    InterlockedExchange(&g_cleanup_list[slot].used, 0);
}

int make_temporary_folder(const std::string &prefix, std::string &path) {
    wchar_t base[MAX_PATH + 1];
    const DWORD size = GetTempPathW(static_cast<DWORD>(std::size(base)), base);
    if (size == 0 || size > MAX_PATH) return last_error();
    OwnerOnly owner_only(true);
    if (owner_only.attributes() == nullptr) return EACCES;
    const std::string folder = narrow(std::wstring(base, size));
    for (int attempt = 0;; ++attempt) {
        path = folder + prefix + "." + random_letters(6);
        if (CreateDirectoryW(widen(path).c_str(), owner_only.attributes())) return 0;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) return last_error();
    }
}

}  // namespace dazorid::platform
