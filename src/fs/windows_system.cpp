// SPDX-License-Identifier: Apache-2.0
#include "fs/windows_system.h"

#include <cerrno>

namespace dazorid32::detail {

// Several Windows errors share one errno value, so a caller that must tell them apart tests the
// raw code first, as start_file does with taken names before it maps the rest.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
    }
}

CurrentUser::CurrentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // With no buffer this call only reports the size needed, which varies because the SID is
    // stored in the same buffer behind TOKEN_USER. If it leaves size at 0, ok_ stays false.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    data_.resize(size);
    ok_ = size != 0 && GetTokenInformation(token, TokenUser, data_.data(), size, &size);
    CloseHandle(token);
}

PSID CurrentUser::sid() const {
    // The SID points into data_, so it is valid only while this object lives.
    return ok_ ? reinterpret_cast<const TOKEN_USER *>(data_.data())->User.Sid : nullptr;
}

OwnerOnly::OwnerOnly(OwnerOnlyFor what) {
    PSID sid = user_.sid();
    if (sid == nullptr) return;
    // ACCESS_ALLOWED_ACE already counts the SID's first four bytes (SidStart), so the sum is
    // slightly roomy: a 28-byte SID gives 8 + 12 + 28 = 48, of which 44 are used.
    const DWORD acl_size =
        static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE)) + GetLengthSid(sid);
    acl_.resize(acl_size);
    auto *acl = reinterpret_cast<PACL>(acl_.data());
    const bool directory = what == OwnerOnlyFor::Directory;
    const DWORD access =
        directory ? FILE_ALL_ACCESS : FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
    const DWORD inherit = directory ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    // The chain stops at the first failure, and attributes() then returns null, which start_file
    // turns into EACCES before any file is created.
    ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
          AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, access, sid) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    // attributes_ points to descriptor_, which points into acl_; a member-wise copy would still
    // point into the source object.
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace dazorid32::detail
