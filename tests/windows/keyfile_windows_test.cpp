// The key file on Windows: owner-only access, creation that never replaces,
// and the C runtime's error codes telling a missing name from a taken one.
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <windows.h>

#include "dazorid32.h"
#include "support.h"

namespace {

using namespace dazorid32::test;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

bool odd_parity(const Bytes &bytes) {
    for (unsigned char byte : bytes) {
        int count = 0;
        for (unsigned bits = byte; bits != 0; bits >>= 1) count += static_cast<int>(bits & 1u);
        if (count % 2 == 0) return false;
    }
    return true;
}

DESede_key_schedule record_of(const Bytes &block) {
    DESede_key_schedule keys;
    DES_cblock k[3];
    std::memcpy(k, block.data(), sizeof k);
    EXPECT_EQ(DESede_set_key(&keys, &k[0], &k[1], &k[2]), 1) << hex(block);
    return keys;
}

bool same(const DESede_key_schedule &a, const DESede_key_schedule &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The SID of the user this process runs as, in |storage|.
PSID current_user(std::vector<unsigned char> &storage) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    storage.resize(size);
    const bool got = size != 0 && GetTokenInformation(token, TokenUser, storage.data(), size, &size);
    CloseHandle(token);
    return got ? reinterpret_cast<TOKEN_USER *>(storage.data())->User.Sid : nullptr;
}

class WindowsKeyFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir / "keys.bin";

    static std::string get_key(const fs::path &path, DESede_key_schedule &keys) {
        const std::string name = path.string();
        return capture_stdout([&] { DESede_get_key(name.c_str(), &keys); });
    }
};

TEST_F(WindowsKeyFile, NewFileGrantsTheCurrentUserAloneAndHoldsTheLoadedKeys) {
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), "");
    const Bytes block = read_file(file);
    ASSERT_EQ(block.size(), 24u);
    EXPECT_TRUE(odd_parity(block)) << hex(block);
    EXPECT_TRUE(same(keys, record_of(block))) << "the record does not hold the stored keys";
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"keys.bin"}) << "a temporary file was left";

    std::vector<unsigned char> user_storage;
    PSID user = current_user(user_storage);
    ASSERT_NE(user, nullptr);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::string name = file.string();
    ASSERT_EQ(GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "no DACL: everyone has access";
    // LocalSystem may read every file anyway; Wine lists it on every file.
    bool user_may_read = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto *header = static_cast<const ACE_HEADER *>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        if (EqualSid(sid, user)) {
            user_may_read = (allowed->Mask & FILE_GENERIC_READ) == FILE_GENERIC_READ;
        } else {
            EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid))
                << "ACE " << i << " grants " << std::hex << allowed->Mask << " to another account";
        }
    }
    EXPECT_TRUE(user_may_read) << "the owner cannot read the key file";
    LocalFree(descriptor);
}

TEST_F(WindowsKeyFile, ExistingFileIsLoadedAndNeverRewritten) {
    Bytes stored = unhex("b5cb1504802326c73df186e3e352a20de643b0d63ee30e37");
    stored.insert(stored.end(), {'t', 'a', 'i', 'l'});
    write_file(file, stored);
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), "");
    EXPECT_TRUE(same(keys, record_of(Bytes(stored.begin(), stored.begin() + 24))));
    EXPECT_EQ(hex(read_file(file)), hex(stored));
}

// fopen on a directory fails with EACCES rather than ENOENT: the name is
// taken, so nothing may be created in its place and no key is loaded.
TEST_F(WindowsKeyFile, NamesThatCannotBeReadOrCreatedLoadNothing) {
    fs::create_directory(file);
    const fs::path missing_dir = dir / "absent" / "keys.bin";
    for (const fs::path &path : {file, missing_dir}) {
        SCOPED_TRACE(path.string());
        DESede_key_schedule keys;
        std::memset(&keys, 0x5a, sizeof keys);
        DESede_key_schedule before = keys;
        EXPECT_EQ(get_key(path, keys), "Key error -1\nKey error -1\nKey error -1\n");
        EXPECT_TRUE(same(keys, before));
    }
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"keys.bin"});
}

// Several first calls at once: MoveFileEx without replacing lets exactly one
// file win, and every caller loads the winner's keys.
TEST_F(WindowsKeyFile, ConcurrentFirstCallsAgreeOnOneFile) {
    constexpr size_t kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        const std::string name = (dir / ("race-" + std::to_string(round))).string();
        std::vector<DESede_key_schedule> keys(kThreads);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] { DESede_get_key(name.c_str(), &keys[i]); });
        }
        for (auto &thread : threads) thread.join();
        const Bytes block = read_file(name);
        ASSERT_EQ(block.size(), 24u);
        const DESede_key_schedule expected = record_of(block);
        for (size_t i = 0; i < kThreads; ++i) EXPECT_TRUE(same(keys[i], expected)) << "thread " << i;
    }
    EXPECT_EQ(names_in(dir.path()).size(), 10u) << "temporary files were left";
}

}  // namespace
