// SPDX-License-Identifier: Apache-2.0
// The Windows side of platform.h.
//
// Names arrive as UTF-8 (the program's manifest makes UTF-8 the process code
// page, so argv is UTF-8 on systems that honour it) and go to the wide-char
// calls; a name that is no valid UTF-8 came in the legacy code page of a
// system that ignored the manifest and is read in that code page instead.
// The library opens its key file with fopen, in the process code page: a
// non-ASCII key file name reaches it only where that code page is UTF-8.
#include "os/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include "fs/windows_system.h"

namespace dazorid::platform {

struct Native {
    static HANDLE handle(const File &file) { return reinterpret_cast<HANDLE>(file.native_); }
    static File own(HANDLE handle) {
        File file;
        file.native_ = reinterpret_cast<std::intptr_t>(handle);
        file.owned_ = handle != INVALID_HANDLE_VALUE;
        return file;
    }
};

namespace {

HANDLE handle_of(const File &file) { return Native::handle(file); }

using dazorid32::detail::CurrentUser;
using dazorid32::detail::errno_of;
using dazorid32::detail::OwnerOnly;
using dazorid32::detail::OwnerOnlyFor;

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

bool is_system_or_administrators(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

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
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
                (header->AceFlags & INHERIT_ONLY_ACE)) {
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
    case FILE_TYPE_DISK: break;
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
    info.kind =
        (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::Regular;
    info.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
    info.device = about.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    info.links = about.nNumberOfLinks;
    fill_security(handle, info);
    // A read-only file is one that no one may write, whatever the ACL says.
    if (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~0222u;
    return 0;
}

// Opens a name to look at it, directories included.
HANDLE open_to_describe(const std::wstring &path, DWORD flags) {
    HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    }
    return handle;
}

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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

int File::sync() const {
    return error_or_zero(FlushFileBuffers(reinterpret_cast<HANDLE>(native_)));
}

dazorid32::detail::NativeHandle File::native() const { return reinterpret_cast<HANDLE>(native_); }

// --- Names -------------------------------------------------------------------

int describe(const std::string &path, Info &info) {
    info = Info{};
    const std::wstring wide = widen(path);
    if (wide.empty()) return path.empty() ? 0 : EINVAL;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    info.link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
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

int describe(const File &file, Info &info, Detail) {
    // One query answers both details here.
    info = Info{};
    return describe_handle(handle_of(file), info);
}

int open_for_reading(const std::string &path, File &file, FifoOpen) {
    // Named pipes never wait for a writer here: opening one connects or
    // fails at once. Directories open too, so that the caller learns what the
    // name is rather than a bare "access denied".
    file = Native::own(CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return error_or_zero(file.is_open());
}

int open_for_writing(const std::string &path, File &file) {
    file = Native::own(CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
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

int descriptor_named(const std::string &) { return -1; }

int share_descriptor(int descriptor, File &file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return EBADF;
    }
    file = Native::own(copy);
    return 0;
}

// A console answers GetConsoleMode; NUL, a file or a pipe does not.
bool is_terminal(const File &file) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(file), &mode) != 0;
}

dazorid32::detail::NativePath native_path(const std::string &path) { return widen(path); }

std::string shown_native(const dazorid32::detail::NativePath &path) { return narrow(path); }

// Owners, sticky directories and mounts on files are POSIX matters; a file
// with other names loses them to a move as it does there.
RenameHindrance rename_hindrance(const std::string &, const Info &info) {
    return info.kind == Kind::Regular && info.links > 1 ? RenameHindrance::MoreNames
                                                        : RenameHindrance::None;
}

// std::filesystem::canonical of MinGW's library does not follow reparse
// points; the system's final name of the open file does.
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

int may_create_in(const std::string &directory) {
    Info info;
    if (const int error = describe(directory, info)) return error;
    if (info.kind == Kind::Missing) return ENOENT;
    if (info.kind != Kind::Directory) return ENOTDIR;
    HANDLE handle = CreateFileW(widen(directory).c_str(), FILE_ADD_FILE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    CloseHandle(handle);
    return 0;
}

// A new file that is not private takes the directory's inherited ACL, which
// commonly lets others read; 0644 says as much, and DurableFile reads any
// rights beyond the owner's as "keep the inherited ACL".
unsigned default_mode() { return 0644; }

bool names_in_utf8() { return true; }

// --- Standard streams --------------------------------------------------------

std::size_t open_files_allowed() { return SIZE_MAX; }

void make_room_for_descriptors(std::size_t) {}

void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle == -1 || handle == -2 || handle == 0) {
            // The wrong direction on purpose: reads of a closed input and
            // writes to a closed output fail with EBADF, as they would have.
            const int null =
                _open("NUL", (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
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
    bool used = false;
    bool tree = false;  // a directory, with everything in it
    std::wstring path;
};

// The tool's only static state: what the console handler must remove. The
// handler runs on a thread of its own, so the lock, not a signal mask,
// keeps it from a slot that is half written.
CleanupSlot g_cleanup_list[8];

void remove_tree(const std::wstring &path) {
    const std::wstring pattern = path + L"\\*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") == 0 ||
                std::wcscmp(found.cFileName, L"..") == 0) {
                continue;
            }
            DeleteFileW((path + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// Ctrl+C, Ctrl+Break, a closed console, logoff and shutdown end the tool
// as the POSIX signals do; the list is worked off first. The lock is never
// released: the process ends right after.
BOOL WINAPI work_off_cleanup_list(DWORD) {
    AcquireSRWLockExclusive(&g_cleanup_lock);
    for (const CleanupSlot &slot : g_cleanup_list) {
        if (!slot.used) continue;
        if (slot.tree) {
            remove_tree(slot.path);
        } else {
            DeleteFileW(slot.path.c_str());
        }
    }
    return FALSE;
}

int add_slot(std::wstring path, bool tree) {
    if (path.empty()) return -1;
    const CleanupHeld held;
    for (int i = 0; i < static_cast<int>(std::size(g_cleanup_list)); ++i) {
        CleanupSlot &slot = g_cleanup_list[i];
        if (slot.used) continue;
        slot.path = std::move(path);
        slot.tree = tree;
        slot.used = true;
        return i;
    }
    return -1;
}

}  // namespace

void remove_on_signals() { SetConsoleCtrlHandler(work_off_cleanup_list, TRUE); }

int remember_directory(const std::string &path) { return add_slot(widen(path), true); }

void forget(int slot) {
    if (slot < 0) return;
    const CleanupHeld held;
    g_cleanup_list[slot].used = false;
    g_cleanup_list[slot].path.clear();
}

Temporaries::Temporaries() {
    watch_.context = this;
    watch_.made = &Temporaries::made;
    watch_.gone = &Temporaries::gone;
}

Temporaries::~Temporaries() { forget(std::exchange(slot_, -1)); }

// The durable module hands over the whole name here, and no handle.
void Temporaries::made(void *context, dazorid32::detail::NativeHandle, const wchar_t *name) {
    auto *self = static_cast<Temporaries *>(context);
    forget(std::exchange(self->slot_, -1));
    self->slot_ = add_slot(name, false);
}

void Temporaries::gone(void *context) {
    auto *self = static_cast<Temporaries *>(context);
    forget(std::exchange(self->slot_, -1));
}

int list_directory(const std::string &path, std::vector<Entry> &entries) {
    entries.clear();
    std::wstring pattern = widen(path);
    if (pattern.empty()) return path.empty() ? ENOENT : EINVAL;
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : errno_of(error);  // an empty drive root
    }
    int error = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        Kind kind = Kind::Regular;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            kind = Kind::Other;
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = Kind::Directory;
        }
        entries.push_back(Entry{narrow(name), kind});
    } while (FindNextFileW(search, &found));
    if (const DWORD last = GetLastError(); last != ERROR_NO_MORE_FILES) error = errno_of(last);
    FindClose(search);
    return error;
}

int make_temporary_directory(const std::string &prefix, std::string &path) {
    wchar_t base[MAX_PATH + 1];
    const DWORD size = GetTempPathW(static_cast<DWORD>(std::size(base)), base);
    if (size == 0 || size > MAX_PATH) return last_error();
    OwnerOnly owner_only(OwnerOnlyFor::Directory);
    if (owner_only.attributes() == nullptr) return EACCES;
    const std::string base_name = narrow(std::wstring(base, size));
    for (int attempt = 0;; ++attempt) {
        path = base_name + prefix + ".";
        if (dazorid32::detail::append_random_letters(path, 6) != 0) return EIO;
        if (CreateDirectoryW(widen(path).c_str(), owner_only.attributes())) return 0;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) return last_error();
    }
}

}  // namespace dazorid::platform
