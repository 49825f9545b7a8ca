// SPDX-License-Identifier: Apache-2.0
// The tool's Windows file handling where a script sees too little: the ACLs
// that keys and plaintext get, what the trust check reads from an ACL, the
// identity that same-file refusal compares, handles that no child inherits,
// and the library's printing caught through the shared C runtime.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ios>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "files.h"
#include "file_io.h"
#include "os/platform.h"
#include "status.h"

namespace {

using dazorid32::test::Bytes;
using dazorid32::test::list_directory;
using dazorid32::test::read_file;
using dazorid32::test::TempDir;
using dazorid32::test::write_file;
namespace platform = dazorid::platform;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string name_in(const TempDir &dir, const char *leaf) { return (dir.path() / leaf).string(); }

// The entries of a file's DACL as SDDL, and whether it is protected from
// inheritance; empty when the file has no ACL to show.
std::string dacl_of(const std::string &path, bool &is_protected) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    is_protected = (control & SE_DACL_PROTECTED) != 0;
    char *text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

std::string current_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    char *text = nullptr;
    std::string sid;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    return sid;
}

// Writes |content| to |target| as the tool writes an output: Private gives
// mode 0600, Usual the rights of the file it replaces.
std::string write_output(const std::string &target, dazorid::Access access,
                         const std::string &content) {
    try {
        dazorid::write_output(target, content.data(), content.size(), access);
    } catch (const dazorid::Failure &failure) {
        return failure.what();
    }
    return {};
}

// Keys and plaintext get an ACL that names the caller alone and takes
// nothing from the directory; the tool reads it back as owner-only rights.
TEST(ToolWindowsFiles, PrivateOutputsGetAnAclForTheCallerAlone) {
    TempDir dir;
    const std::string target = name_in(dir, "secret.dec");
    ASSERT_EQ(write_output(target, dazorid::Access::Private, "plain"), "");
    EXPECT_EQ(read_file(target), bytes_of("plain"));
    bool is_protected = false;
    const std::string dacl = dacl_of(target, is_protected);
    if (dacl.empty()) GTEST_SKIP() << "this file system keeps no ACL for " << target;
    EXPECT_EQ(dacl.find(";;;WD)"), std::string::npos) << dacl;
    EXPECT_EQ(dacl.find(";;;BU)"), std::string::npos) << dacl;
    platform::Info info;
    ASSERT_EQ(platform::describe(target, info), 0);
    EXPECT_EQ(info.kind, platform::Kind::Regular);
    EXPECT_EQ(info.owner, platform::Owner::Caller);
    EXPECT_EQ(info.mode & 077u, 0u) << std::oct << info.mode;
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"secret.dec"});
    if (!is_protected) {
        GTEST_SKIP() << "the ACL as set is not kept here (Wine keeps POSIX modes only; it shows "
                     << dacl << "): checked only that it names no one else";
    }
    const std::string user = current_user_sid();
    ASSERT_FALSE(user.empty());
    // One entry, for the caller: "D:P(A;;<rights>;;;<sid>)".
    EXPECT_EQ(dacl.find('('), dacl.rfind('(')) << dacl;
    EXPECT_NE(dacl.find(";;;" + user + ")"), std::string::npos) << dacl << " for " << user;
}

// What others may do, as the trust check sees it: an entry for Everyone
// that allows writing reads as "writable by every user", one that allows
// reading as "readable by others", a read-only file as writable by no one.
TEST(ToolWindowsFiles, AclEntriesForOthersReadAsTheirRights) {
    struct Case {
        const char *sddl;
        const char *trustee;  // the entry that must be kept for the case to count
        unsigned others;      // the rwx bits for others that must be set
        unsigned absent;      // and those that must not be
    };
    const Case cases[] = {
        {"D:P(A;;FA;;;OW)", nullptr, 0, 066},
        {"D:P(A;;FA;;;OW)(A;;FR;;;WD)", ";;;WD)", 004, 002},
        {"D:P(A;;FA;;;OW)(A;;FW;;;WD)", ";;;WD)", 002, 0},
        {"D:P(A;;FA;;;OW)(A;;FA;;;BU)", ";;;BU)", 006, 0},
        {"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", ";;;BA)", 0, 066},
    };
    TempDir dir;
    int index = 0;
    for (const Case &c : cases) {
        const std::string path = name_in(dir, ("k" + std::to_string(index++)).c_str());
        write_file(path, bytes_of("keys"));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
        LocalFree(descriptor);
        ASSERT_TRUE(set) << c.sddl;
        bool is_protected = false;
        const std::string kept = dacl_of(path, is_protected);
        if (c.trustee != nullptr && kept.find(c.trustee) == std::string::npos) {
            // Wine keeps POSIX modes only: owner, group and Everyone.
            std::printf("SKIPPED case %s: this file system did not keep it (it shows %s)\n", c.sddl,
                        kept.c_str());
            continue;
        }
        platform::Info info;
        ASSERT_EQ(platform::describe(path, info), 0) << c.sddl;
        EXPECT_TRUE(info.modes_kept) << c.sddl;
        EXPECT_EQ(info.mode & c.others, c.others) << c.sddl << ": " << std::oct << info.mode;
        EXPECT_EQ(info.mode & c.absent, 0u) << c.sddl << ": " << std::oct << info.mode;
    }
    const std::string read_only = name_in(dir, "read-only");
    write_file(read_only, bytes_of("x"));
    ASSERT_TRUE(SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
    platform::Info info;
    ASSERT_EQ(platform::describe(read_only, info), 0);
    EXPECT_EQ(info.mode & 0222u, 0u) << std::oct << info.mode;
    EXPECT_EQ(platform::may_write(read_only), EACCES);
    SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Two names of one file are one file; two files are two, also when their
// content is the same.
TEST(ToolWindowsFiles, IdentityComesFromTheVolumeAndTheFileIndex) {
    TempDir dir;
    const std::string first = name_in(dir, "a");
    const std::string other = name_in(dir, "b");
    const std::string alias = name_in(dir, "alias");
    write_file(first, bytes_of("same"));
    write_file(other, bytes_of("same"));
    platform::Info a, b;
    ASSERT_EQ(platform::describe(first, a), 0);
    ASSERT_EQ(platform::describe(other, b), 0);
    EXPECT_FALSE(a.device == b.device && a.inode == b.inode);
    if (!CreateHardLinkA(alias.c_str(), first.c_str(), nullptr)) {
        GTEST_SKIP() << "no hard links here (error " << GetLastError() << ")";
    }
    platform::Info c;
    ASSERT_EQ(platform::describe(alias, c), 0);
    EXPECT_EQ(c.device, a.device);
    EXPECT_EQ(c.inode, a.inode);
    // A forward and a backward slash reach the same file.
    std::string mixed = dir.path().string() + "/a";
    platform::Info d;
    ASSERT_EQ(platform::describe(mixed, d), 0);
    EXPECT_EQ(d.inode, a.inode);
}

// Key outputs never replace: a taken name stays as it was, and nothing of
// the attempt is left beside it.
TEST(ToolWindowsFiles, NewFilesRefuseATakenNameAndLeaveNothing) {
    TempDir dir;
    const std::string target = name_in(dir, "key");
    write_file(target, bytes_of("old keys"));
    EXPECT_THROW(dazorid::write_new_private_file(target, "new keys", 8), dazorid::Failure);
    EXPECT_EQ(read_file(target), bytes_of("old keys"));
    // Free when looked at, taken under another spelling before the output
    // is in place: the taken file stays (NTFS ignores case).
    const std::string fresh = name_in(dir, "app.key");
    {
        dazorid::Output output(fresh, dazorid::Access::Usual);
        output.write("ciphertext", 10);
        write_file(name_in(dir, "APP.KEY"), bytes_of("keys"));
        EXPECT_THROW(output.commit(), dazorid::Failure);
    }
    EXPECT_EQ(read_file(fresh), bytes_of("keys"));
    std::filesystem::remove(fresh);
    {
        dazorid::Output dropped(name_in(dir, "never"), dazorid::Access::Private);
        dropped.write("x", 1);
    }
    EXPECT_EQ(write_output(target, dazorid::Access::Usual, "replaced"), "");
    EXPECT_EQ(read_file(target), bytes_of("replaced"));
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"key"});
}

// No program that the process starts inherits a file of the tool.
TEST(ToolWindowsFiles, HandlesAreNotInherited) {
    TempDir dir;
    const std::string path = name_in(dir, "f");
    write_file(path, bytes_of("x"));
    platform::File file;
    ASSERT_EQ(platform::open_for_reading(path, file), 0);
    platform::File written;
    ASSERT_EQ(platform::open_for_writing(name_in(dir, "g"), written), 0);
    for (const platform::File *each : {&file, &written}) {
        // The handle is the only thing a File holds.
        const auto handle = *reinterpret_cast<const HANDLE *>(each);
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(handle, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
}

// NUL is a device that takes any output, not a console: ciphertext may go
// there. No name stands for a handle.
TEST(ToolWindowsFiles, NulIsNoConsoleAndNoNameIsAHandle) {
    platform::File nul;
    ASSERT_EQ(platform::open_for_writing("NUL", nul), 0);
    EXPECT_FALSE(platform::is_terminal(nul));
    TempDir dir;
    platform::File file;
    ASSERT_EQ(platform::open_for_writing(name_in(dir, "f"), file), 0);
    EXPECT_FALSE(platform::is_terminal(file));
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "CON", "NUL"}) {
        EXPECT_EQ(platform::descriptor_named(name), -1) << name;
    }
}

TEST(ToolWindowsFiles, DirectoryAndLeafOfWindowsNames) {
    struct Case {
        const char *path, *directory, *leaf;
    };
    const Case cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"C:\\b.txt", "C:\\", "b.txt"},
        {"C:b.txt", "C:", "b.txt"},
        {"a/b\\c", "a/b", "c"},
        {"b.txt", ".", "b.txt"},
        {"\\\\server\\share\\x", "\\\\server\\share", "x"},
        {"a\\\\b", "a", "b"},
        {"ü\\ключ.key", "ü", "ключ.key"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::directory_of(c.path), c.directory) << c.path;
        EXPECT_EQ(platform::leaf_of(c.path), c.leaf) << c.path;
    }
}

}  // namespace
