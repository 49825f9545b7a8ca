// Single DES keys, the three-key record and the key file.
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dazorid32.h"
#include "support.h"

namespace {

using namespace dazorid32::test;
namespace fs = std::filesystem;

using Key = std::array<unsigned char, 8>;

// The 16 weak and semi-weak keys of FIPS 74, in odd-parity form.
const Key kWeakKeys[16] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Three well-formed keys, none weak (NIST CAVP TCBCMMT3, COUNT = 0).
const Key kGood[3] = {{0xb5, 0xcb, 0x15, 0x04, 0x80, 0x23, 0x26, 0xc7},
                      {0x3d, 0xf1, 0x86, 0xe3, 0xe3, 0x52, 0xa2, 0x0d},
                      {0xe6, 0x43, 0xb0, 0xd6, 0x3e, 0xe3, 0x0e, 0x37}};
const Key kEvenParity = {0xb5, 0xcb, 0x15, 0x04, 0x80, 0x23, 0x26, 0xc6};

bool odd_parity(const unsigned char *key) {
    for (int i = 0; i < 8; ++i) {
        if (__builtin_popcount(key[i]) % 2 == 0) return false;
    }
    return true;
}

// The schedule OpenSSL itself builds for |key|: the oracle for every load.
DES_key_schedule expected_schedule(const Key &key) {
    DES_key_schedule schedule;
    DES_cblock block;
    std::memcpy(block, key.data(), 8);
    DES_set_key_unchecked(&block, &schedule);
    return schedule;
}

bool same(const DES_key_schedule &a, const DES_key_schedule &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A record whose bytes are a recognisable pattern, to show what a call left alone.
DESede_key_schedule sentinel_record() {
    DESede_key_schedule keys;
    std::memset(&keys, 0xA5, sizeof keys);
    return keys;
}

const DES_key_schedule &sentinel_schedule() {
    static const DESede_key_schedule keys = sentinel_record();
    return keys.K1;
}

Bytes block_of(const Key &k1, const Key &k2, const Key &k3) {
    Bytes bytes(k1.begin(), k1.end());
    bytes.insert(bytes.end(), k2.begin(), k2.end());
    bytes.insert(bytes.end(), k3.begin(), k3.end());
    return bytes;
}

Key key_at(const Bytes &block, size_t index) {
    Key key;
    std::memcpy(key.data(), block.data() + 8 * index, 8);
    return key;
}

// The record DESede_set_key makes of a 24-byte key block.
DESede_key_schedule record_of(const Bytes &block) {
    DESede_key_schedule keys = sentinel_record();
    Key k[3] = {key_at(block, 0), key_at(block, 1), key_at(block, 2)};
    auto at = [&](int i) { return reinterpret_cast<DES_cblock *>(k[i].data()); };
    EXPECT_EQ(DESede_set_key(&keys, at(0), at(1), at(2)), 1) << hex(block);
    return keys;
}

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// ---------------------------------------------------------------------------
// des_set_key_checked

TEST(DesSetKeyChecked, AcceptsAWellFormedKeyAndBuildsOpenSSLsSchedule) {
    for (const Key &key : kGood) {
        DES_key_schedule schedule = sentinel_schedule();
        DES_cblock block;
        std::memcpy(block, key.data(), 8);
        EXPECT_EQ(des_set_key_checked(&block, &schedule), 0) << hex(key.data(), 8);
        EXPECT_TRUE(same(schedule, expected_schedule(key))) << hex(key.data(), 8);
    }
}

TEST(DesSetKeyChecked, RefusesWithTheRightCodeAndLeavesTheScheduleAlone) {
    struct Case {
        const char *what;
        Key key;
        int expected;
    };
    std::vector<Case> cases = {
        {"eight zero bytes: weak once parity is fixed, but parity comes first", {}, -1},
        {"one byte of even parity", kEvenParity, -1},
        {"weak key 01.. with a parity bit cleared", {0x00, 1, 1, 1, 1, 1, 1, 1}, -1},
    };
    for (const Key &weak : kWeakKeys) cases.push_back({"weak or semi-weak key", weak, -2});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.key.data(), 8));
        DES_key_schedule schedule = sentinel_schedule();
        DES_cblock block;
        std::memcpy(block, c.key.data(), 8);
        EXPECT_EQ(des_set_key_checked(&block, &schedule), c.expected);
        EXPECT_TRUE(same(schedule, sentinel_schedule()));
    }
}

// ---------------------------------------------------------------------------
// des_random_key

TEST(DesRandomKey, MakesDistinctWellFormedKeysThatAreNeverWeak) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        DES_cblock key;
        ASSERT_EQ(des_random_key(&key), 1);
        EXPECT_TRUE(odd_parity(key)) << hex(key, 8);
        EXPECT_FALSE(DES_is_weak_key(&key)) << hex(key, 8);
        DES_key_schedule schedule;
        EXPECT_EQ(des_set_key_checked(&key, &schedule), 0);
        seen.insert(hex(key, 8));
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(DesRandomKey, ReportsAFailingRandomSource) {
    FailingRandom failing;
    DES_cblock key;
    EXPECT_EQ(des_random_key(&key), 0);
    EXPECT_GE(FailingRandom::calls(), 1);
}

// ---------------------------------------------------------------------------
// DESede_set_key

TEST(DESedeSetKey, LoadsThreeGoodKeysSilently) {
    DESede_key_schedule keys = sentinel_record();
    DES_cblock k1, k2, k3;
    std::memcpy(k1, kGood[0].data(), 8);
    std::memcpy(k2, kGood[1].data(), 8);
    std::memcpy(k3, kGood[2].data(), 8);
    int32_t result = 0;
    EXPECT_EQ(capture_stdout([&] { result = DESede_set_key(&keys, &k1, &k2, &k3); }), "");
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(same(keys.K1, expected_schedule(kGood[0])));
    EXPECT_TRUE(same(keys.K2, expected_schedule(kGood[1])));
    EXPECT_TRUE(same(keys.K3, expected_schedule(kGood[2])));
}

TEST(DESedeSetKey, StopsAtTheFirstRefusedKey) {
    const Key refused[] = {kEvenParity, kWeakKeys[0], kWeakKeys[5]};
    for (int position = 0; position < 3; ++position) {
        for (const Key &bad : refused) {
            SCOPED_TRACE("refused key " + std::to_string(position + 1) + ": " + hex(bad.data(), 8));
            Key chosen[3] = {kGood[0], kGood[1], kGood[2]};
            chosen[position] = bad;
            DES_cblock k[3];
            for (int i = 0; i < 3; ++i) std::memcpy(k[i], chosen[i].data(), 8);
            DESede_key_schedule keys = sentinel_record();
            int32_t result = -7;
            EXPECT_EQ(capture_stdout([&] { result = DESede_set_key(&keys, &k[0], &k[1], &k[2]); }), "");
            EXPECT_EQ(result, 0);
            const DES_key_schedule *fields[3] = {&keys.K1, &keys.K2, &keys.K3};
            for (int i = 0; i < 3; ++i) {
                const DES_key_schedule &want = i < position ? expected_schedule(chosen[i]) : sentinel_schedule();
                EXPECT_TRUE(same(*fields[i], want)) << "field K" << i + 1;
            }
        }
    }
}

TEST(DESedeSetKey, ReadsExactlyTheEightBytesEachPointerGives) {
    // Keys side by side in one block, and the same keys scattered among noise.
    Bytes block = block_of(kGood[0], kGood[1], kGood[2]);
    Bytes far(3 * 64, 0x00);
    for (int i = 0; i < 3; ++i) std::memcpy(far.data() + 64 * i + 13, block.data() + 8 * i, 8);
    auto at = [](Bytes &bytes, size_t offset) { return reinterpret_cast<DES_cblock *>(bytes.data() + offset); };
    DESede_key_schedule near_keys = sentinel_record(), far_keys = sentinel_record();
    ASSERT_EQ(DESede_set_key(&near_keys, at(block, 0), at(block, 8), at(block, 16)), 1);
    ASSERT_EQ(DESede_set_key(&far_keys, at(far, 13), at(far, 77), at(far, 141)), 1);
    EXPECT_EQ(std::memcmp(&near_keys, &far_keys, sizeof near_keys), 0);
}

// ---------------------------------------------------------------------------
// DESede_get_key

class KeyFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir / "keys.bin";

    // Loads |path| into a sentinel record and returns what was printed.
    std::string get_key(const fs::path &path, DESede_key_schedule &keys) {
        keys = sentinel_record();
        return capture_stdout([&] { DESede_get_key(path.c_str(), &keys); });
    }

    static void expect_loaded(const DESede_key_schedule &keys, const Bytes &block) {
        EXPECT_TRUE(same(keys.K1, expected_schedule(key_at(block, 0)))) << "K1";
        EXPECT_TRUE(same(keys.K2, expected_schedule(key_at(block, 1)))) << "K2";
        EXPECT_TRUE(same(keys.K3, expected_schedule(key_at(block, 2)))) << "K3";
    }

    static void expect_untouched(const DESede_key_schedule &keys) {
        const DESede_key_schedule sentinel = sentinel_record();
        EXPECT_EQ(std::memcmp(&keys, &sentinel, sizeof keys), 0) << "the record was changed";
    }
};

TEST_F(KeyFile, MissingFileIsCreatedPrivateWithFreshKeysAndLoaded) {
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), "");
    const Bytes block = read_file(file);
    ASSERT_EQ(block.size(), 24u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(odd_parity(block.data() + 8 * i)) << hex(block);
    expect_loaded(keys, block);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keys.bin"}) << "a temporary file was left";

    // Filled from the same bytes by the caller, the record is byte-identical.
    const DESede_key_schedule same_keys = record_of(block);
    EXPECT_EQ(std::memcmp(&keys, &same_keys, sizeof keys), 0);
}

TEST_F(KeyFile, ExistingFileIsLoadedAndNeverRewritten) {
    DESede_key_schedule first, second;
    get_key(file, first);
    const Bytes block = read_file(file);
    const auto written = fs::last_write_time(file);
    EXPECT_EQ(get_key(file, second), "");
    EXPECT_EQ(read_file(file), block);
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

TEST_F(KeyFile, BytesPastTheTwentyFourthAreIgnored) {
    Bytes content = block_of(kGood[0], kGood[1], kGood[2]);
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
        {kGood[0], kEvenParity, kGood[2], "Key error -1\n"},
        {kGood[0], kGood[1], kWeakKeys[0], "Key error -2\n"},
        {kWeakKeys[1], kGood[1], kGood[2], "Key error -2\n"},
        {kEvenParity, kWeakKeys[2], Key{}, "Key error -1\nKey error -2\nKey error -1\n"},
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
            EXPECT_TRUE(same(*fields[i], accepted ? expected_schedule(*chosen[i]) : sentinel_schedule()))
                << "field K" << i + 1;
        }
        EXPECT_EQ(read_file(file), content);
    }
}

TEST_F(KeyFile, ShortFileReportsTheKeysItLacksAndIsKept) {
    const Bytes full = block_of(kGood[0], kGood[1], kGood[2]);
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
        EXPECT_TRUE(same(keys.K1, c.size >= 8 ? expected_schedule(kGood[0]) : sentinel_schedule()));
        EXPECT_EQ(read_file(file), content) << "a short key file was rewritten";
    }
}

const char *const kAllMissing = "Key error -1\nKey error -1\nKey error -1\n";

TEST_F(KeyFile, DirectoryInPlaceOfTheFileIsNeverReplaced) {
    fs::create_directory(file);
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(file, keys), kAllMissing);
    expect_untouched(keys);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keys.bin"});
}

// Runs DESede_get_key in a child set up by |prepare| and returns what the
// child printed.
std::string get_key_in_child(const fs::path &path, const std::function<bool()> &prepare) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], 1);
        if (!prepare()) ::_exit(3);
        DESede_key_schedule keys;
        DESede_get_key(path.c_str(), &keys);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) printed += "[child failed]";
    return printed;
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
    const Bytes content = block_of(kGood[0], kGood[1], kGood[2]);
    write_file(file, content);
    fs::permissions(file, fs::perms::none);
    if (::geteuid() == 0) {
        // Root reads any file, so the call runs in a child that gave up root;
        // the directory is open to it, so that nothing but the file's own
        // rights stands between the call and replacing it.
        fs::permissions(dir.path(), fs::perms::all);
        EXPECT_EQ(get_key_in_child(file, [] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }),
                  kAllMissing);
    } else {
        DESede_key_schedule keys;
        EXPECT_EQ(get_key(file, keys), kAllMissing);
        expect_untouched(keys);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keys.bin"});
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_EQ(read_file(file), content);
}

TEST_F(KeyFile, MissingDirectoryCreatesNothingAndLoadsNothing) {
    const fs::path nowhere = dir / "no-such-dir" / "keys.bin";
    DESede_key_schedule keys;
    EXPECT_EQ(get_key(nowhere, keys), kAllMissing);
    expect_untouched(keys);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(KeyFile, FailingRandomSourceLeavesNoFile) {
    DESede_key_schedule keys;
    std::string printed;
    {
        FailingRandom failing;
        printed = get_key(file, keys);
        EXPECT_GE(FailingRandom::calls(), 1);
    }
    EXPECT_EQ(printed, kAllMissing);
    expect_untouched(keys);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(KeyFile, FileThatCannotBeWrittenWholeIsNotLeftBehind) {
    for (rlim_t limit : {rlim_t{0}, rlim_t{10}, rlim_t{23}}) {
        SCOPED_TRACE("write limit " + std::to_string(limit));
        EXPECT_EQ(get_key_with_write_limit(file, limit), kAllMissing);
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
    // With room for the 24 bytes the same call succeeds.
    EXPECT_EQ(get_key_with_write_limit(file, 24), "");
    EXPECT_EQ(read_file(file).size(), 24u);
}

// Encrypts one fixed block with |keys|: a compact fingerprint of a record.
std::string fingerprint(DESede_key_schedule keys) {
    unsigned char block[16] = "fingerprint";
    int32_t len = 11;
    unsigned char out[16];
    DESede_encrypt(keys, block, out, &len);
    return hex(out, 16);
}

TEST_F(KeyFile, ConcurrentFirstCallsInManyProcessesAgreeOnOneFile) {
    constexpr int kRounds = 20;
    constexpr int kProcesses = 32;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path name = dir / ("race-" + std::to_string(round));
        int start[2], results[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::fflush(stdout);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                char go;
                (void)!::read(start[0], &go, 1);  // returns 0 once the parent lets everybody go
                DESede_key_schedule keys;
                const std::string printed =
                    capture_stdout([&] { DESede_get_key(name.c_str(), &keys); });
                const std::string line = (printed.empty() ? fingerprint(keys) : "error") + "\n";
                (void)!::write(results[1], line.data(), line.size());
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(results[1]);
        ::close(start[1]);  // all children start at once
        std::string lines;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(results[0], buffer, sizeof buffer)) > 0) lines.append(buffer, static_cast<size_t>(n));
        ::close(results[0]);
        for (pid_t child : children) ::waitpid(child, nullptr, 0);

        const Bytes block = read_file(name);
        ASSERT_EQ(block.size(), 24u);
        const DESede_key_schedule from_file = record_of(block);
        std::string expected;
        for (int i = 0; i < kProcesses; ++i) expected += fingerprint(from_file) + "\n";
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<size_t>(kRounds)) << "temporary files were left";
}

TEST_F(KeyFile, ConcurrentFirstCallsInManyThreadsAgreeOnOneFile) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        const fs::path name = dir / ("threads-" + std::to_string(round));
        std::vector<DESede_key_schedule> keys(kThreads, sentinel_record());
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] { DESede_get_key(name.c_str(), &keys[static_cast<size_t>(i)]); });
        }
        for (auto &thread : threads) thread.join();
        const Bytes block = read_file(name);
        ASSERT_EQ(block.size(), 24u);
        for (const auto &record : keys) expect_loaded(record, block);
    }
    EXPECT_EQ(names_in(dir.path()).size(), 20u);
}

}  // namespace
