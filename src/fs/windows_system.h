// SPDX-License-Identifier: Apache-2.0
// What the Windows side of the core and of the tool share: the system's
// errors as errno values, the caller's user, and the access list that stands
// for mode 0600.
#ifndef DAZORID32_FS_WINDOWS_SYSTEM_H
#define DAZORID32_FS_WINDOWS_SYSTEM_H

#include <vector>

#include <windows.h>

namespace dazorid32::detail {

// errno_of maps a Windows error (GetLastError) to the errno value that says
// the same, EIO for those without one.
int errno_of(DWORD error);

// CurrentUser is the process token's user, whose files count as the caller's.
class CurrentUser {
public:
    CurrentUser();
    // Null when the token could not be read.
    PSID sid() const;

private:
    std::vector<unsigned char> data_;
    bool ok_ = false;
};

enum class OwnerOnlyFor {
    File,       // read, write and delete (a move into place needs delete)
    Directory,  // all access, inherited by what is made inside
};

// OwnerOnly is a security descriptor whose DACL grants the current user alone
// access, the counterpart of mode 0600 (0700 for a directory). It is marked
// protected, so that inheritable entries of the parent are not merged into
// it. Volumes without ACLs (FAT) ignore it.
class OwnerOnly {
public:
    explicit OwnerOnly(OwnerOnlyFor what = OwnerOnlyFor::File);
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;

    // For CreateFileW and CreateDirectoryW, with a handle that programs
    // started later do not inherit; null when the user could not be read
    // (rather no file than one that others may read).
    SECURITY_ATTRIBUTES *attributes() { return ok_ ? &attributes_ : nullptr; }

private:
    CurrentUser user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

}  // namespace dazorid32::detail

#endif
