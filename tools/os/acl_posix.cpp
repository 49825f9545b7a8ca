// SPDX-License-Identifier: Apache-2.0
#include "os/acl.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dazorid {

namespace {

// The kernel's layout (linux/posix_acl_xattr.h), little-endian on every
// system that has it.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kEntryBytes = 8;
enum Tag : std::uint16_t {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20,
};

// Builds the value from the highest byte down, so the host's own byte order plays no part: 02 00
// 00 00 gives 2. At most four bytes fit the result.
std::uint32_t little_endian(const unsigned char *bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// "user nobody", or "user 1234" for an id without a name.
std::string who(bool group, std::uint32_t id) {
    // Holds the strings that the found entry points into, so the name is copied out before this
    // goes. A lookup that fails, also for want of room here, leaves the name empty and the number
    // is shown.
    std::vector<char> scratch(16384);
    std::string name;
    if (group) {
        struct group entry {};
        struct group *found = nullptr;
        if (::getgrgid_r(id, &entry, scratch.data(), scratch.size(), &found) == 0 && found) {
            name = found->gr_name;
        }
    } else {
        struct passwd entry {};
        struct passwd *found = nullptr;
        if (::getpwuid_r(id, &entry, scratch.data(), scratch.size(), &found) == 0 && found) {
            name = found->pw_name;
        }
    }
    return std::string(group ? "group " : "user ") + (name.empty() ? std::to_string(id) : name);
}

}  // namespace

bool parse_posix_acl(const unsigned char *data, size_t size, FileAcl &acl) {
    acl = FileAcl{};
    // The length test comes first: a size below 4 would wrap in the subtraction. With five entries
    // the size is 4 + 5 * 8 = 44.
    if (size < kHeaderBytes || (size - kHeaderBytes) % kEntryBytes != 0 ||
        little_endian(data, 4) != kAclVersion) {
        return false;
    }
    bool has_mask = false;
    // Without a mask entry, 7 leaves all three rights as they are.
    unsigned mask = 7;
    struct Named {
        bool group;
        std::uint32_t id;
        unsigned rights;
    };
    // Held back until the loop ends, since the mask may follow the entries it limits: rights 6
    // under mask 4 become 4.
    std::vector<Named> named;
    for (std::size_t at = kHeaderBytes; at < size; at += kEntryBytes) {
        const auto tag = static_cast<std::uint16_t>(little_endian(data + at, 2));
        const unsigned rights = little_endian(data + at + 2, 2) & 7u;
        const std::uint32_t id = little_endian(data + at + 4, 4);
        switch (tag) {
        case kUser: named.push_back({false, id, rights}); break;
        case kGroup: named.push_back({true, id, rights}); break;
        case kGroupObj: acl.owning_group = rights; break;
        case kMask:
            has_mask = true;
            mask = rights;
            break;
        case kUserObj:
        case kOther: break;
        // An unknown tag rejects the whole value, though |acl| may already hold the owning group's
        // rights.
        default: return false;
        }
    }
    // The mask limits every entry but the owner's and the others'.
    acl.owning_group &= mask;
    // Entries for owner, group and others alone leave this false. A mask counts even with no one
    // named.
    acl.present = has_mask || !named.empty();
    for (const Named &entry : named) {
        acl.named.push_back({who(entry.group, entry.id), entry.rights & mask});
    }
    return true;
}

void read_posix_acl(int fd, FileAcl &acl) {
    acl = FileAcl{};
    static constexpr char kName[] = "system.posix_acl_access";
    for (;;) {
        // A size of 0 asks only how long the value is.
        const ssize_t size = ::fgetxattr(fd, kName, nullptr, 0);
        if (size < 0) {
            // No ACL, or a file system that keeps none: the nine bits say all.
            if (errno != ENODATA && errno != ENOTSUP) acl.error = errno;
            return;
        }
        std::vector<unsigned char> value(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, kName, value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
        if (got < 0) {
            // An ACL removed between the two calls counts as none.
            if (errno != ENODATA) acl.error = errno;
            return;
        }
        if (!parse_posix_acl(value.data(), static_cast<std::size_t>(got), acl)) {
            // Drops what the parser stored before it gave up, so that only the error is reported.
            acl = FileAcl{};
            acl.error = EINVAL;
        }
        return;
    }
}

}  // namespace dazorid
