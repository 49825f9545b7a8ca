// SPDX-License-Identifier: Apache-2.0
// Who may read or change a file beyond its nine access bits: the POSIX ACL
// (system.posix_acl_access), as far as judging a file of keys needs it.
// NFSv4 ACLs are not read; Windows folds its DACL into the access bits.
#ifndef DAZORID_TOOLS_ACL_H
#define DAZORID_TOOLS_ACL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dazorid {

// The rights of one named user or named group, with the mask applied.
struct AclEntry {
    std::string who;      // "user nobody", "group 1234"
    unsigned rights = 0;  // 4 read, 2 write, 1 execute
};

struct FileAcl {
    bool present = false;       // the file has entries beyond owner, group and others
    int error = 0;              // the ACL exists but could not be read (errno value)
    unsigned owning_group = 0;  // the owning group's rights, with the mask applied
    std::vector<AclEntry> named;
};

#ifndef _WIN32
// parse_posix_acl reads the kernel's form of an access ACL (a version 2
// header, then entries of tag, rights and id); false when it is malformed.
bool parse_posix_acl(const unsigned char *data, size_t size, FileAcl &acl);
// read_posix_acl fills |acl| from the open file |fd|. A file without an
// ACL, or on a file system without them, has none: present stays false.
void read_posix_acl(int fd, FileAcl &acl);
#endif

}  // namespace dazorid

#endif
