// SPDX-License-Identifier: Apache-2.0
// The key file where POSIX decides: file modes, a reader without the rights,
// a capped file size, and first calls racing in many processes.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "child.h"
#include "keyfile_fixture.h"

namespace {

using namespace dazorid32::test;

TEST_F(KeyFile, MissingFileIsCreatedPrivateWithFreshKeysAndLoaded) {
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), "");
    const Bytes block = read_file(file);
    ASSERT_EQ(block.size(), 24u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(has_odd_parity(block.data() + 8 * i)) << hex(block);
    expect_loaded(keys, block);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"keys.bin"})
        << "a temporary file was left";

    // Filled from the same bytes by the caller, the record is byte-identical.
    const auto same_keys = record_from_block(block);
    ASSERT_TRUE(same_keys.has_value()) << hex(block);
    EXPECT_TRUE(same_record(keys, *same_keys));
}

// Runs DESede_get_key in a child set up by |prepare| and returns what the
// child printed.
std::string get_key_in_child(const fs::path &path, const std::function<bool()> &prepare) {
    const ChildResult child = run_in_child([&] {
        if (!prepare()) return 3;
        DESede_key_schedule keys;
        DESede_get_key(path.c_str(), &keys);
        return 0;
    });
    return child.exit_code == 0 ? child.out : child.out + "[child failed]";
}

// The key file cannot be written whole when the child's writes are capped at
// |limit| bytes.
std::string get_key_with_write_limit(const fs::path &path, rlim_t limit) {
    return get_key_in_child(path, [limit] {
        ::signal(SIGXFSZ, SIG_IGN);  // a short write then fails with EFBIG
        const rlimit cap = {limit, limit};
        return ::setrlimit(RLIMIT_FSIZE, &cap) == 0;
    });
}

TEST_F(KeyFile, UnreadableFileIsNeverReplaced) {
    const Bytes content = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    write_file(file, content);
    fs::permissions(file, fs::perms::none);
    if (::geteuid() == 0) {
        // Root reads any file, so the call runs in a child that gave up root;
        // the directory is open to it, so that nothing but the file's own
        // rights stands between the call and replacing it.
        fs::permissions(dir.path(), fs::perms::all);
        EXPECT_EQ(
            get_key_in_child(file, [] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }),
            kAllMissing);
    } else {
        DESede_key_schedule keys;
        EXPECT_EQ(get_key(file, keys), kAllMissing);
        expect_untouched(keys);
    }
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"keys.bin"});
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_EQ(read_file(file), content);
}

// Such a directory takes a new name but cannot be opened, so a file made in
// it could never be flushed into it: the name is not used at all.
TEST_F(KeyFile, DirectoryThatCanBeWrittenButNotReadIsARefusal) {
    const bool root = ::geteuid() == 0;
    // Root reads any directory, so the call then runs in a child that gave
    // up root, with the same rights for everyone.
    fs::permissions(dir.path(), root ? fs::perms::owner_write | fs::perms::owner_exec |
                                           fs::perms::group_write | fs::perms::group_exec |
                                           fs::perms::others_write | fs::perms::others_exec
                                     : fs::perms::owner_write | fs::perms::owner_exec);
    const ChildResult child = run_in_child([&] {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        DESede_key_schedule keys = sentinel_record();
        const std::string printed = capture_stdout([&] { DESede_get_key(file.c_str(), &keys); });
        std::fputs(printed.c_str(), stdout);
        const DESede_key_schedule sentinel = sentinel_record();
        return std::memcmp(&keys, &sentinel, sizeof keys) == 0 ? 0 : 4;
    });
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(child.exit_code, 0) << (child.exit_code == 4 ? "the record was changed"
                                                           : "the child failed");
    EXPECT_EQ(child.out, kAllMissing);
    EXPECT_TRUE(list_directory(dir.path()).empty()) << "a key file was left behind";
}

TEST_F(KeyFile, FileThatCannotBeWrittenWholeIsNotLeftBehind) {
    for (rlim_t limit : {rlim_t{0}, rlim_t{10}, rlim_t{23}}) {
        SCOPED_TRACE("write limit " + std::to_string(limit));
        EXPECT_EQ(get_key_with_write_limit(file, limit), kAllMissing);
        EXPECT_TRUE(list_directory(dir.path()).empty());
    }
    // With room for the 24 bytes the same call succeeds.
    EXPECT_EQ(get_key_with_write_limit(file, 24), "");
    EXPECT_EQ(read_file(file).size(), 24u);
}

TEST_F(KeyFile, ConcurrentFirstCallsInManyProcessesAgreeOnOneFile) {
    constexpr int kRounds = 20;
    constexpr int kProcesses = 32;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path name = dir / ("race-" + std::to_string(round));
        const std::vector<ChildResult> children = run_in_children(kProcesses, [&](int) {
            DESede_key_schedule keys;
            const std::string printed =
                capture_stdout([&] { DESede_get_key(name.c_str(), &keys); });
            std::fputs(printed.empty() ? fingerprint(keys).c_str() : "error", stdout);
            return 0;
        });
        const Bytes block = read_file(name);
        ASSERT_EQ(block.size(), 24u);
        const auto from_file = record_from_block(block);
        ASSERT_TRUE(from_file.has_value()) << hex(block);
        for (const ChildResult &child : children) {
            EXPECT_EQ(child.exit_code, 0);
            EXPECT_EQ(child.out, fingerprint(*from_file));
        }
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(list_directory(dir.path()).size(), static_cast<size_t>(kRounds))
        << "temporary files were left";
}

}  // namespace
