// SPDX-License-Identifier: Apache-2.0
// The key file on every system: loading, what is never rewritten, refused and
// missing keys, and first calls racing on threads.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keyfile_fixture.h"
#include "random.h"

namespace {

using namespace dazorid32::test;

// The first call finds no file and has to create it; the second has to load that same file.
// Content, write time and record are compared because each can change without the others.
TEST_F(KeyFile, ExistingFileIsLoadedAndNeverRewritten) {
    DESede_key_schedule first, second;
    get_key(file, first);
    const Bytes block = read_file(file);
    const auto written = fs::last_write_time(file);
    EXPECT_EQ(get_key(file, second), "");
    EXPECT_EQ(read_file(file), block);
    // Catches a file rewritten with identical bytes, which the content check above would pass.
    EXPECT_EQ(fs::last_write_time(file), written);
    // get_key resets both records to the same sentinel first, so whole records can be compared,
    // including any bytes a load leaves alone.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

TEST_F(KeyFile, BytesPastTheTwentyFourthAreIgnored) {
    Bytes content = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    // Makes the file 30 bytes long; expect_loaded looks only at the three 8-byte keys in front.
    content.insert(content.end(), {'t', 'r', 'a', 'i', 'l', '\n'});
    write_file(file, content);
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), "");
    expect_loaded(keys, content);
    EXPECT_EQ(read_file(file), content);
}

TEST_F(KeyFile, RefusedKeysArePrintedInOrderAndLeaveTheirFields) {
    struct Case {
        Key k1, k2, k3;
        const char *printed;
    };
    const Case cases[] = {
        {kGoodKeys[0], kEvenParityKey, kGoodKeys[2], "Key error -1\n"},
        {kGoodKeys[0], kGoodKeys[1], kWeakKeys[0], "Key error -2\n"},
        {kWeakKeys[1], kGoodKeys[1], kGoodKeys[2], "Key error -2\n"},
        {kEvenParityKey, kWeakKeys[2], Key{}, "Key error -1\nKey error -2\nKey error -1\n"},
    };
    for (const Case &c : cases) {
        const Bytes content = block_of(c.k1, c.k2, c.k3);
        SCOPED_TRACE(hex(content));
        write_file(file, content);
        DESede_key_schedule keys;
        EXPECT_EQ(get_key(file, keys), c.printed);
        const Key *chosen[3] = {&c.k1, &c.k2, &c.k3};
        const DES_key_schedule *fields[3] = {&keys.K1, &keys.K2, &keys.K3};
        for (int i = 0; i < 3; ++i) {
            DES_key_schedule probe;
            DES_cblock block;
            std::memcpy(block, chosen[i]->data(), 8);
            const bool accepted = DES_set_key_checked(&block, &probe) == 0;
            EXPECT_TRUE(
                same_schedule(*fields[i], accepted ? schedule_of(*chosen[i]) : sentinel_schedule()))
                << "field K" << i + 1;
        }
        EXPECT_EQ(read_file(file), content);
    }
}

TEST_F(KeyFile, ShortFileReportsTheKeysItLacksAndIsKept) {
    const Bytes full = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    struct Case {
        size_t size;
        const char *printed;
    };
    const Case cases[] = {{0, "Key error -1\nKey error -1\nKey error -1\n"},
                          {10, "Key error -1\nKey error -1\n"},
                          {16, "Key error -1\n"},
                          {23, "Key error -1\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.size) + " bytes");
        const Bytes content(full.begin(), full.begin() + static_cast<long>(c.size));
        write_file(file, content);
        DESede_key_schedule keys;
        EXPECT_EQ(get_key(file, keys), c.printed);
        EXPECT_TRUE(
            same_schedule(keys.K1, c.size >= 8 ? schedule_of(kGoodKeys[0]) : sentinel_schedule()));
        EXPECT_EQ(read_file(file), content) << "a short key file was rewritten";
    }
}

TEST_F(KeyFile, DirectoryInPlaceOfTheFileIsNeverReplaced) {
    fs::create_directory(file);
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), kAllMissing);
    expect_untouched(keys);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"keys.bin"});
}

TEST_F(KeyFile, MissingDirectoryCreatesNothingAndLoadsNothing) {
    const fs::path nowhere = dir / "no-such-dir" / "keys.bin";
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(nowhere, keys), kAllMissing);
    expect_untouched(keys);
    // Empty also means that the missing parent directory was not created.
    EXPECT_TRUE(list_directory(dir.path()).empty());
}

// Keys drawn before the source failed are no use either: no file would keep
// them, so the data they encrypted could never be decrypted.
TEST_F(KeyFile, FailingRandomSourceLeavesNoKeysAndNoFile) {
    struct Case {
        const char *what;
        int successes;  // requests answered before the source fails
    };
    const Case cases[] = {{"at once", 0}, {"after the first key", 1}, {"after the second key", 2}};
    // All cases share one file name, which works only while no case leaves a file: the next would
    // load it and request nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DESede_key_schedule keys;
        std::string printed;
        {
            RandomSwap failing(RandomPolicy::fail_after(c.successes));
            printed = get_key(file, keys);
            // The call stops at the first failed request. With one success, the second request
            // fails and no third is made, so the count is 2.
            EXPECT_EQ(failing.requests(), c.successes + 1);
        }
        EXPECT_EQ(printed, kAllMissing);
        expect_untouched(keys);
        EXPECT_TRUE(list_directory(dir.path()).empty());
    }
}

TEST_F(KeyFile, ConcurrentFirstCallsInManyThreadsAgreeOnOneFile) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        const std::string name = (dir / ("threads-" + std::to_string(round))).string();
        std::vector<DESede_key_schedule> keys(kThreads, sentinel_record());
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back(
                [&, i] { DESede_get_key(name.c_str(), &keys[static_cast<size_t>(i)]); });
        }
        for (auto &thread : threads) thread.join();
        const Bytes block = read_file(name);
        ASSERT_EQ(block.size(), 24u);
        for (const auto &record : keys) expect_loaded(record, block);
    }
    EXPECT_EQ(list_directory(dir.path()).size(), 20u);
}

}  // namespace
