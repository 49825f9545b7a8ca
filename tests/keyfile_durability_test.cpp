// SPDX-License-Identifier: Apache-2.0
// How a key file comes into being on POSIX systems. Each way of creating it
// is forced in turn, as file systems without unnamed files, hard links or
// renameat2 force it, with and without a competitor taking the name first.
// Also: failed writes and a full disk on each way, what obtain_key_file
// says for each state of the file, descriptors that programs started
// meanwhile must not inherit or that stay open, names that are no regular
// file, a directory that cannot be flushed, and the key bytes a short file
// does not supply.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "des/keyfile.h"
#include "fs_faults.h"
#include "keyfile_fixture.h"
#include "random.h"

extern char **environ;

namespace {

using namespace dazorid32::test;

const std::vector<std::string> kOnlyTheKeyFile{"keys.bin"};

// One way of creating the file, forced by the faults that the file systems
// which need it show, and the call that gives the file its name there.
struct CreationPath {
    const char *what;
    FsFaults faults;
    // "linkat /proc" (the unnamed file), "linkat" (a named temporary),
    // "renameat2" or "exclusive open"
    const char *naming;
    // Only exclusive creation lets a concurrent reader meet the file before
    // its keys are written.
    bool may_be_seen_empty;
};

std::vector<CreationPath> creation_paths() {
    FsFaults no_unnamed;
    no_unnamed.no_unnamed_files = true;
    FsFaults no_links;
    no_links.link_error = EPERM;
    FsFaults no_unnamed_no_links = no_unnamed;
    no_unnamed_no_links.link_error = EPERM;
    FsFaults flag_refused = no_unnamed_no_links;
    flag_refused.renameat2_error = EINVAL;
    FsFaults no_renameat2 = no_unnamed_no_links;
    no_renameat2.renameat2_error = ENOSYS;
    FsFaults no_proc;
    no_proc.no_proc = true;
    return {
        {"unnamed file linked to its name", FsFaults{}, "linkat /proc", false},
        {"named temporary file linked to its name", no_unnamed, "linkat", false},
        {"unnamed file without /proc, copied to a named temporary", no_proc, "linkat", false},
        {"unnamed file on a file system without hard links", no_links, "renameat2", false},
        {"named temporary file renamed without replacing", no_unnamed_no_links, "renameat2", false},
        {"exclusive creation, renameat2 refusing the flag", flag_refused, "exclusive open", true},
        {"exclusive creation, no renameat2 at all", no_renameat2, "exclusive open", true},
    };
}

// The file got its name by |naming|, and the directory was flushed after
// that and before the call returned.
void expect_named_then_flushed(const std::vector<FsCall> &calls, const std::string &naming,
                               const std::string &name) {
    const auto named = std::find_if(calls.begin(), calls.end(), [&](const FsCall &call) {
        return call.result >= 0 && gives_name(call, naming, name);
    });
    ASSERT_NE(named, calls.end()) << "the file was not named by " << naming;
    const auto flushed = std::find_if(named + 1, calls.end(), [](const FsCall &call) {
        return call.function == "fsync directory" && call.result == 0;
    });
    EXPECT_NE(flushed, calls.end()) << "the directory was not flushed after " << naming;
}

void expect_close_on_exec(const std::vector<FsCall> &calls) {
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const FsCall &call) {
        return call.function == "open" || call.function == "openat";
    })) << "no open was seen";
    EXPECT_EQ(opened_inheritable(calls), std::vector<std::string>{});
}

TEST_F(KeyFile, EveryWayOfCreatingLeavesOneWholePrivateFileOnDisk) {
    for (const CreationPath &path : creation_paths()) {
        SCOPED_TRACE(path.what);
        TempDir row;
        const fs::path key = row / "keys.bin";
        DESede_key_schedule keys;
        std::vector<FsCall> calls;
        std::string printed;
        {
            FsFaultScope scope(path.faults);
            printed = get_key(key, keys);
            calls = scope.calls();
        }
        EXPECT_EQ(printed, "");
        const Bytes block = read_file(key);
        ASSERT_EQ(block.size(), 24u);
        EXPECT_TRUE(has_odd_parity(block)) << hex(block);
        expect_loaded(keys, block);
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(list_directory(row.path()), kOnlyTheKeyFile) << "a temporary name was left";
        expect_named_then_flushed(calls, path.naming, "keys.bin");
        expect_close_on_exec(calls);

        // Reading the file back opens it close-on-exec as well.
        {
            FsFaultScope scope(path.faults);
            DESede_key_schedule again;
            EXPECT_EQ(get_key(key, again), "");
            expect_loaded(again, block);
            expect_close_on_exec(scope.calls());
        }
    }
}

// Long names on every way of creating: a leaf of the longest length a
// directory entry takes (a temporary name grown from it would not fit), and
// a whole name near PATH_MAX with a short leaf (the temporary beside it is
// reached from the open directory, not spelled out in full). A second call
// loads the same file.
TEST_F(KeyFile, EveryWayOfCreatingTakesANameOfTheLongestLength) {
    const std::string longest(255, 'k');
    for (const bool whole_name : {false, true}) {
        for (const CreationPath &path : creation_paths()) {
            SCOPED_TRACE(
                std::string(whole_name ? "a whole name near PATH_MAX, " : "a leaf of 255 bytes, ") +
                path.what);
            TempDir row;
            const fs::path key =
                whole_name ? name_of_length(row.path(), PATH_MAX - 1, "k") : row / longest;
            const std::string leaf = whole_name ? "k" : longest;
            DESede_key_schedule keys;
            std::string printed;
            {
                FsFaultScope scope(path.faults);
                printed = get_key(key, keys);
            }
            EXPECT_EQ(printed, "");
            const Bytes block = read_file(key);
            ASSERT_EQ(block.size(), 24u);
            expect_loaded(keys, block);
            EXPECT_EQ(list_directory(key.parent_path()), std::vector<std::string>{leaf})
                << "a temporary name was left";
            DESede_key_schedule again;
            EXPECT_EQ(get_key(key, again), "");
            expect_loaded(again, block);
        }
    }
}

TEST_F(KeyFile, EveryWayOfCreatingLoadsACompetitorsFileThatGotTheNameFirst) {
    const Bytes winner = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    for (const CreationPath &path : creation_paths()) {
        SCOPED_TRACE(path.what);
        TempDir row;
        const fs::path key = row / "keys.bin";
        int appeared = 0;
        FsFaults faults = path.faults;
        faults.before_naming = [&](const std::string &function, const std::string &name) {
            if (function == function_of(path.naming) && name == "keys.bin" && !fs::exists(key)) {
                write_file(key, winner);
                ++appeared;
            }
        };
        DESede_key_schedule keys;
        std::string printed;
        {
            FsFaultScope scope(faults);
            printed = get_key(key, keys);
        }
        ASSERT_EQ(appeared, 1) << "the competitor never got its moment";
        EXPECT_EQ(printed, "");
        EXPECT_EQ(hex(read_file(key)), hex(winner)) << "the competitor's file was replaced";
        expect_loaded(keys, winner);
        EXPECT_EQ(list_directory(row.path()), kOnlyTheKeyFile) << "a temporary name was left";
    }
}

// Whether |name| is the file that a creation writes before it has the key
// file's name: an unnamed file (opened as its directory) or a temporary.
bool is_temporary(const std::string &name) {
    return name == "." || name.rfind(".dazorid-", 0) == 0;
}

// A write that fails on the way to the name leaves nothing: no temporary and,
// on the exclusive way, no half key file under the name itself.
TEST_F(KeyFile, FailedWriteOnEveryWayOfCreatingLeavesNoFile) {
    for (const CreationPath &path : creation_paths()) {
        SCOPED_TRACE(path.what);
        TempDir row;
        const fs::path key = row / "keys.bin";
        FsFaults faults = path.faults;
        faults.write_error = ENOSPC;
        faults.write_room = 10;
        // The exclusive way writes the name itself only when it copies the
        // finished temporary there.
        const bool at_name = path.may_be_seen_empty;
        faults.write_fails = [at_name](const std::string &name) {
            return at_name ? name == "keys.bin" : is_temporary(name);
        };
        DESede_key_schedule keys;
        std::string printed;
        std::vector<FsCall> calls;
        {
            FsFaultScope scope(faults);
            printed = get_key(key, keys);
            calls = scope.calls();
        }
        EXPECT_EQ(printed, kAllMissing);
        expect_untouched(keys);
        EXPECT_EQ(list_directory(row.path()), std::vector<std::string>{})
            << "a temporary or half a key file was left";
        EXPECT_EQ(removals_not_flushed(calls), std::vector<std::string>{});
    }
}

// A first caller whose disk is full may be beaten by another caller whose
// file got the last free blocks a moment before: the name is read again, and
// the other caller's keys are loaded rather than none.
TEST_F(KeyFile, FullDiskWhileAnotherCallersFileAppearsLoadsThatFile) {
    const Bytes winner = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    for (const CreationPath &path : creation_paths()) {
        SCOPED_TRACE(path.what);
        TempDir row;
        const fs::path key = row / "keys.bin";
        FsFaults faults = path.faults;
        faults.write_error = ENOSPC;
        faults.write_fails = [&](const std::string &name) {
            if (!is_temporary(name)) return false;
            if (!fs::exists(key)) write_file(key, winner);
            return true;
        };
        DESede_key_schedule keys = sentinel_record();
        dazorid32::detail::KeyFileResult result;
        {
            FsFaultScope scope(faults);
            result = dazorid32::detail::obtain_key_file(key.string(), keys);
        }
        EXPECT_EQ(result.state, dazorid32::detail::KeyFileState::Taken);
        EXPECT_TRUE(result.keys.all_loaded());
        expect_loaded(keys, winner);
        EXPECT_EQ(hex(read_file(key)), hex(winner));
        EXPECT_EQ(list_directory(row.path()), kOnlyTheKeyFile);
    }
}

// What obtain_key_file says for each state of the file, beside what it
// loads: the tool's messages come from here.
TEST_F(KeyFile, ObtainKeyFileSaysWhatHappenedToTheFileAndEachKey) {
    using dazorid32::detail::KeyFileState;
    const Bytes good = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    struct Case {
        const char *what;
        std::function<void(const fs::path &key)> prepare;
        FsFaults faults;
        bool random_fails;
        // Expected:
        KeyFileState state;
        int error;
        size_t bytes;
        int32_t codes[3];
        bool file_after;  // a file of 24 bytes has the name afterwards
    };
    FsFaults nothing;
    FsFaults flush_fails;
    flush_fails.directory_fsync_error = EIO;
    FsFaults full;
    full.write_error = ENOSPC;
    FsFaults competitor;
    const fs::path *target = nullptr;
    competitor.before_naming = [&](const std::string &function, const std::string &name) {
        if (function == "linkat" && name == "keys.bin") write_file(*target, good);
    };
    const auto none = [](const fs::path &) {};
    // clang-format off
    const Case cases[] = {
        {"a whole file", [&](const fs::path &k) { write_file(k, good); }, nothing, false,
         KeyFileState::Read, 0, 24, {0, 0, 0}, true},
        {"a file of 16 bytes",
         [&](const fs::path &k) { write_file(k, Bytes(good.begin(), good.begin() + 16)); }, nothing,
         false, KeyFileState::Short, 0, 16, {0, 0, -1}, false},
        {"a weak third key",
         [&](const fs::path &k) { write_file(k, block_of(kGoodKeys[0], kGoodKeys[1], kWeakKeys[0])); },
         nothing, false, KeyFileState::Read, 0, 24, {0, 0, -2}, true},
        {"a free name", none, nothing, false, KeyFileState::Created, 0, 24, {0, 0, 0}, true},
        {"a directory under the name", [](const fs::path &k) { fs::create_directory(k); }, nothing,
         false, KeyFileState::NotRegular, 0, 0, {-1, -1, -1}, false},
        {"no such directory", none, nothing, false, KeyFileState::NotCreated, ENOENT, 0, {-1, -1, -1},
         false},
        {"a failing directory flush", none, flush_fails, false, KeyFileState::DirectoryNotFlushed, EIO,
         0, {-1, -1, -1}, true},
        {"a full disk", none, full, false, KeyFileState::NotCreated, ENOSPC, 0, {-1, -1, -1}, false},
        {"a failing random source", none, nothing, true, KeyFileState::RandomFailed, 0, 0,
         {-1, -1, -1}, false},
        {"a competitor taking the name", none, competitor, false, KeyFileState::Taken, 0, 24,
         {0, 0, 0}, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir row;
        const fs::path key = std::string(c.what) == "no such directory" ? row / "none" / "keys.bin"
                                                                        : row / "keys.bin";
        target = &key;
        c.prepare(key);
        DESede_key_schedule keys = sentinel_record();
        dazorid32::detail::KeyFileResult result;
        {
            FsFaultScope scope(c.faults);
            std::optional<RandomSwap> failing;
            if (c.random_fails) failing.emplace(RandomPolicy::fail_always());
            result = dazorid32::detail::obtain_key_file(key.string(), keys);
        }
        EXPECT_EQ(static_cast<int>(result.state), static_cast<int>(c.state));
        EXPECT_EQ(result.error, c.error) << std::strerror(result.error);
        EXPECT_EQ(result.bytes, c.bytes);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(result.keys.code[i], c.codes[i]) << "key " << i + 1;
        if (c.codes[0] == -1 && c.codes[1] == -1) expect_untouched(keys);
        EXPECT_EQ(fs::is_regular_file(key) && fs::file_size(key) == 24, c.file_after);
    }
}

// No way through a call keeps a descriptor of the key file, its directory
// or a temporary: 50 calls would leave 50 behind.
TEST_F(KeyFile, NoDescriptorOutlivesACallOnEveryWayOfCreating) {
    if (open_descriptors() < 0) GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
    const Bytes short_block(10, 0x01);
    const int before = open_descriptors();
    int calls = 0;
    for (const CreationPath &path : creation_paths()) {
        TempDir row;
        write_file(row / "short", short_block);
        FsFaultScope scope(path.faults);
        for (int i = 0; i < 50; ++i) {
            const fs::path names[] = {row / ("new-" + std::to_string(i)),
                                      row / ("new-" + std::to_string(i)), row / "short",
                                      row / "none" / "keys.bin", row.path()};
            for (const fs::path &name : names) {
                DESede_key_schedule keys;
                dazorid32::detail::obtain_key_file(name.string(), keys);
                ++calls;
            }
        }
    }
    EXPECT_EQ(open_descriptors(), before) << "after " << calls << " calls";
}

TEST_F(KeyFile, ConcurrentFirstCallsOnEveryWayOfCreatingAgreeOnOneFile) {
    constexpr int kRounds = 10;
    constexpr int kProcesses = 16;
    for (const CreationPath &path : creation_paths()) {
        SCOPED_TRACE(path.what);
        int empty_reads = 0;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            TempDir row;
            const fs::path key = row / "keys.bin";
            std::vector<ChildResult> children;
            {
                // The children inherit the faults with the rest of memory.
                FsFaultScope scope(path.faults);
                children = run_in_children(kProcesses, [&](int) {
                    DESede_key_schedule keys;
                    const std::string printed =
                        capture_stdout([&] { DESede_get_key(key.c_str(), &keys); });
                    std::fputs(printed.empty() ? fingerprint(keys).c_str() : printed.c_str(),
                               stdout);
                    return 0;
                });
            }
            const Bytes block = read_file(key);
            ASSERT_EQ(block.size(), 24u);
            const auto from_file = record_from_block(block);
            ASSERT_TRUE(from_file.has_value()) << hex(block);
            for (const ChildResult &child : children) {
                EXPECT_EQ(child.exit_code, 0);
                if (child.out == kAllMissing && path.may_be_seen_empty) {
                    ++empty_reads;
                    continue;
                }
                EXPECT_EQ(child.out, fingerprint(*from_file))
                    << (child.out == kAllMissing ? "a caller met the file before its keys"
                                                 : "a caller loaded other keys");
            }
            EXPECT_EQ(list_directory(row.path()), kOnlyTheKeyFile) << "a temporary name was left";
        }
        if (path.may_be_seen_empty) {
            std::printf("%s: %d of %d callers met the file before its keys were written\n",
                        path.what, empty_reads, kRounds * kProcesses);
        }
    }
}

TEST_F(KeyFile, FailedDirectoryFlushKeepsTheFileButThisCallLoadsNothing) {
    FsFaults unnamed;
    FsFaults named;
    named.no_unnamed_files = true;
    for (FsFaults faults : {unnamed, named}) {
        SCOPED_TRACE(faults.no_unnamed_files ? "named temporary file" : "unnamed file");
        TempDir row;
        const fs::path key = row / "keys.bin";
        faults.directory_fsync_error = EIO;
        DESede_key_schedule keys;
        std::string printed;
        {
            FsFaultScope scope(faults);
            printed = get_key(key, keys);
        }
        EXPECT_EQ(printed, kAllMissing);
        expect_untouched(keys);
        // Others may already use the file's keys: it stays, and later calls
        // load it.
        const Bytes block = read_file(key);
        ASSERT_EQ(block.size(), 24u);
        DESede_key_schedule later;
        EXPECT_EQ(get_key(key, later), "");
        expect_loaded(later, block);
        EXPECT_EQ(list_directory(row.path()), kOnlyTheKeyFile) << "a temporary name was left";
    }
}

// What the descriptors of a program started right now lead to, one name each.
std::vector<std::string> descriptors_of_a_new_program() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char sh[] = "/bin/sh", c[] = "-c";
    char script[] = "for f in /proc/$$/fd/*; do readlink \"$f\"; done";
    char *argv[] = {sh, c, script, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> targets;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        targets.push_back(text.substr(start, end - start));
    }
    return targets;
}

TEST_F(KeyFile, ProgramsStartedWhileKeyFilesAreCreatedAndReadInheritNoneOfThem) {
    constexpr int kPrograms = 200;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        for (int i = 0; !done; ++i) {
            // A new name is created, then read back a few times: a read
            // holds its descriptor for less time than a creation.
            const fs::path name = dir / ("keys-" + std::to_string(i));
            DESede_key_schedule keys;
            for (int call = 0; call < 8 && !done; ++call) {
                DESede_get_key(name.c_str(), &keys);
                ++calls;
            }
        }
    });
    std::vector<std::string> inherited;
    for (int program = 0; program < kPrograms; ++program) {
        for (const std::string &target : descriptors_of_a_new_program()) {
            if (target.find(dir.path().string()) != std::string::npos) inherited.push_back(target);
        }
    }
    done = true;
    worker.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(inherited.empty())
        << inherited.size() << " descriptors of " << calls.load()
        << " calls were inherited, the first of them " << inherited.front();
}

struct NonRegular {
    const char *what;
    std::function<bool(const fs::path &)> make;  // false: this system has none
    fs::file_type type;                          // what the name leads to
};

bool make_socket(const fs::path &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof address.sun_path) throw std::runtime_error("socket name too long");
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST_F(KeyFile, NameThatIsNoRegularFileIsNeitherWaitedOnNorReplaced) {
    // A writer that holds the FIFO open and has offered it well-formed keys.
    int writer = -1;
    const Bytes offered = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    const std::vector<NonRegular> cases = {
        {"FIFO without a writer", [](const fs::path &p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         fs::file_type::fifo},
        {"FIFO whose writer offers keys",
         [&](const fs::path &p) {
             if (::mkfifo(p.c_str(), 0600) != 0) return false;
             writer = ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             return writer >= 0 && ::write(writer, offered.data(), offered.size()) ==
                                       static_cast<ssize_t>(offered.size());
         },
         fs::file_type::fifo},
        {"UNIX socket", make_socket, fs::file_type::socket},
        // Reading a new pseudo-terminal master waits for its slave to write.
        {"character device that blocks a reader",
         [](const fs::path &p) {
             return fs::exists("/dev/ptmx") && ::symlink("/dev/ptmx", p.c_str()) == 0;
         },
         fs::file_type::character},
    };
    for (const NonRegular &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir row;
        const fs::path key = row / "keys.bin";
        if (!c.make(key)) {
            std::printf("SKIPPED: %s: none can be made here\n", c.what);
            continue;
        }
        // A call that waits is ended by the alarm.
        const ChildResult child = run_in_child([&] {
            ::alarm(20);
            DESede_key_schedule keys = sentinel_record();
            const std::string printed = capture_stdout([&] { DESede_get_key(key.c_str(), &keys); });
            std::fputs(printed.c_str(), stdout);
            const DESede_key_schedule sentinel = sentinel_record();
            return std::memcmp(&keys, &sentinel, sizeof keys) == 0 ? 0 : 3;
        });
        EXPECT_EQ(child.signal, 0) << "the call waited on the name until signal " << child.signal;
        EXPECT_EQ(child.exit_code, 0) << "the record was changed";
        EXPECT_EQ(child.out, kAllMissing);
        EXPECT_EQ(fs::status(key).type(), c.type) << "the name was replaced";
        EXPECT_EQ(list_directory(row.path()), kOnlyTheKeyFile) << "a file was created beside it";
        if (writer >= 0) {
            Bytes left(offered.size() + 1);
            const ssize_t n = ::read(writer, left.data(), left.size());
            EXPECT_EQ(n, static_cast<ssize_t>(offered.size())) << "the offered keys were taken";
            ::close(writer);
            writer = -1;
        }
    }
}

// Fills a stretch of the stack where the next call's locals will lie with
// copies of |key|, an odd-parity key that is not weak.
[[gnu::noinline]] void fill_stack_with(const Key &key) {
    volatile unsigned char area[16384];
    for (size_t i = 0; i < sizeof area; ++i) area[i] = key[i % key.size()];
}

TEST_F(KeyFile, ShortFileNeverLendsKeyBytesFromTheStack) {
    Bytes block = block_of(kGoodKeys[0], kGoodKeys[1], kGoodKeys[2]);
    block.resize(16);
    write_file(file, block);
    // Bytes that the read leaves as they were would load as a third key
    // without a word.
    DESede_key_schedule keys = sentinel_record();
    const std::string printed = capture_stdout([&] {
        fill_stack_with(kGoodKeys[2]);
        DESede_get_key(file.c_str(), &keys);
    });
    EXPECT_EQ(printed, "Key error -1\n");
    EXPECT_TRUE(same_schedule(keys.K1, schedule_of(kGoodKeys[0])));
    EXPECT_TRUE(same_schedule(keys.K2, schedule_of(kGoodKeys[1])));
    EXPECT_TRUE(same_schedule(keys.K3, sentinel_schedule()))
        << "K3 was loaded from bytes the file lacks";
}

}  // namespace
