// SPDX-License-Identifier: Apache-2.0
// The key file on Windows: a new file grants its owner alone. What the key
// file does on every system is checked by keyfile_test.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <windows.h>

#include "dazorid32.h"
#include "bytes.h"
#include "capture.h"
#include "files.h"
#include "keys.h"

namespace {

using namespace dazorid32::test;
namespace fs = std::filesystem;

// The SID of the user this process runs as, in |storage|.
PSID current_user(std::vector<unsigned char> &storage) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    // Called without a buffer, this fails but reports the size needed. If it reports none, size
    // stays 0 and the test below gives up.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    storage.resize(size);
    const bool got =
        size != 0 && GetTokenInformation(token, TokenUser, storage.data(), size, &size);
    CloseHandle(token);
    // The SID lies inside the buffer, so the returned pointer holds only while |storage| is
    // neither resized nor destroyed.
    return got ? reinterpret_cast<TOKEN_USER *>(storage.data())->User.Sid : nullptr;
}

class WindowsKeyFile : public ::testing::Test {
protected:
    // Declared before |file|, whose initializer uses it: members are initialized in order of
    // declaration.
    TempDir dir;
    fs::path file = dir / "keys.bin";

    static std::string get_key(const fs::path &path, DESede_key_schedule &keys) {
        const std::string name = path.string();
        return capture_stdout([&] { DESede_get_key(name.c_str(), &keys); });
    }
};

TEST_F(WindowsKeyFile, NewFileGrantsTheCurrentUserAloneAndHoldsTheLoadedKeys) {
    DESede_key_schedule keys;
    // The directory is fresh, so this call has to create the file, and the empty output shows that
    // it printed no key error.
    EXPECT_EQ(get_key(file, keys), "");
    const Bytes block = read_file(file);
    ASSERT_EQ(block.size(), 24u);
    EXPECT_TRUE(has_odd_parity(block)) << hex(block);
    const auto stored = record_from_block(block);
    ASSERT_TRUE(stored.has_value()) << hex(block);
    EXPECT_TRUE(same_record(keys, *stored)) << "the record does not hold the stored keys";
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"keys.bin"})
        << "a temporary file was left";

    std::vector<unsigned char> user_storage;
    PSID user = current_user(user_storage);
    ASSERT_NE(user, nullptr);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::string name = file.string();
    ASSERT_EQ(GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null DACL lets everyone in, whereas an empty one lets nobody in, so the pointer is checked
    // before the entries are counted.
    ASSERT_NE(dacl, nullptr) << "no DACL: everyone has access";
    // LocalSystem may read every file anyway; Wine lists it on every file.
    bool user_may_read = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto *header = static_cast<const ACE_HEADER *>(ace);
        // Only entries that allow access can grant anything to another account, so the other types
        // are passed over.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        // The SID is stored inline at the end of the entry, and SidStart is its first DWORD, so
        // the address of that field is the SID.
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        if (EqualSid(sid, user)) {
            // FILE_GENERIC_READ is several bits; comparing with the whole mask means that a
            // partial grant does not count as read access.
            user_may_read = (allowed->Mask & FILE_GENERIC_READ) == FILE_GENERIC_READ;
        } else {
            EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid))
                << "ACE " << i << " grants " << std::hex << allowed->Mask << " to another account";
        }
    }
    EXPECT_TRUE(user_may_read) << "the owner cannot read the key file";
    // |dacl| points into the descriptor, so this one call releases both, and only after the last
    // entry has been read.
    LocalFree(descriptor);
}

}  // namespace
