// SPDX-License-Identifier: Apache-2.0
// The tool's file handling on the paths that a shell script cannot choose:
// each way of giving a finished file its name, forced in turn by making the
// faster ways fail as some file systems make them fail, a competitor taking
// the name at the last moment, a directory that cannot be flushed, names
// near PATH_MAX, names that stand for a descriptor, and the cleanup list at
// work when a signal ends the process.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "file_io.h"
#include "files.h"
#include "fs/durable.h"
#include "fs_faults.h"
#include "tools/keys.h"
#include "os/platform.h"
#include "status.h"

namespace {

using dazorid32::test::Bytes;
using dazorid32::test::FsFaults;
using dazorid32::test::FsFaultScope;
using dazorid32::test::list_directory;
using dazorid32::test::read_file;
using dazorid32::test::TempDir;
using dazorid32::test::write_file;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

unsigned mode_of(const std::filesystem::path &path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return static_cast<unsigned>(status.st_mode & 0777);
}

// The message of the Failure that |body| throws; empty when it throws none.
template <typename Body>
std::string failure_of(Body &&body) {
    try {
        body();
    } catch (const dazorid::Failure &failure) {
        return failure.what();
    }
    return {};
}

struct NamingPath {
    const char *name;
    FsFaults faults;
};

void PrintTo(const NamingPath &path, std::ostream *out) { *out << path.name; }

std::vector<NamingPath> naming_paths() {
    FsFaults unnamed;
    FsFaults named;
    named.no_unnamed_files = true;
    FsFaults exclusive_rename = named;
    exclusive_rename.link_error = EPERM;
    FsFaults exclusive_open = exclusive_rename;
    exclusive_open.renameat2_error = EINVAL;
    return {
        {"unnamed file and linkat", unnamed},
        {"hidden file and link", named},
        {"no hard links: renameat2 without replacing", exclusive_rename},
        {"neither: exclusive creation at the name", exclusive_open},
    };
}

class ToolNaming : public testing::TestWithParam<NamingPath> {};

TEST_P(ToolNaming, NewFilesAppearWholeAndNeverReplaceOne) {
    const NamingPath &path = GetParam();
    TempDir dir;
    const std::string key = (dir / "key").string();
    {
        FsFaultScope scope(path.faults);
        dazorid::write_new_private_file(key, "secret\n", 7);
        EXPECT_GE(scope.succeeded("fsync directory"), 1)
            << "the name is not flushed: " << path.name;
    }
    EXPECT_EQ(read_file(key), bytes_of("secret\n"));
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"key"});

    // A taken name: refused, the file as it was, nothing left beside it.
    {
        FsFaultScope scope(path.faults);
        EXPECT_THROW(dazorid::write_new_private_file(key, "other\n", 6), dazorid::Failure);
    }
    EXPECT_EQ(read_file(key), bytes_of("secret\n"));
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"key"});
}

// A name that was free when the output was looked at is taken by another
// program before the output is complete: its file stays, for new key files
// and for outputs alike (an output never replaces a file it did not see).
TEST_P(ToolNaming, CompetitorTakingTheNameLastMomentKeepsItsFile) {
    const NamingPath &path = GetParam();
    for (const bool key_file : {true, false}) {
        TempDir dir;
        const std::string target = (dir / "target").string();
        FsFaults faults = path.faults;
        bool taken = false;
        faults.before_naming = [&](const std::string &, const std::string &name) {
            if (taken || std::filesystem::path(name).filename() != "target") return;
            taken = true;
            write_file(target, bytes_of("theirs"));
        };
        std::string message;
        {
            FsFaultScope scope(faults);
            message = failure_of([&] {
                if (key_file) {
                    dazorid::write_new_private_file(target, "mine", 4);
                } else {
                    dazorid::Output output(target, dazorid::Access::Usual);
                    output.write("mine", 4);
                    output.commit();
                }
            });
        }
        EXPECT_TRUE(taken) << "no call named the file: " << path.name;
        EXPECT_NE(message, "") << path.name << (key_file ? ": key file" : ": output");
        EXPECT_EQ(read_file(target), bytes_of("theirs")) << path.name;
        EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"target"});
    }
}

TEST_P(ToolNaming, ReplacedOutputsAreWholeAndKeepTheirRights) {
    const NamingPath &path = GetParam();
    TempDir dir;
    const std::string out = (dir / "out").string();
    write_file(out, bytes_of("old content"));
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    {
        FsFaultScope scope(path.faults);
        dazorid::write_output(out, "new", 3, dazorid::Access::Usual);
        EXPECT_GE(scope.succeeded("fsync directory"), 1) << path.name;
    }
    EXPECT_EQ(read_file(out), bytes_of("new"));
    EXPECT_EQ(mode_of(out), 0640u);
    {
        FsFaultScope scope(path.faults);
        dazorid::write_output(out, "private", 7, dazorid::Access::Private);
    }
    EXPECT_EQ(read_file(out), bytes_of("private"));
    EXPECT_EQ(mode_of(out), 0600u);
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(EachWay, ToolNaming, testing::ValuesIn(naming_paths()),
                         [](const testing::TestParamInfo<NamingPath> &param) {
                             return "Path" + std::to_string(param.index);
                         });

// The message with which writing "x" to |out| fails under |faults|: as a
// new key file (write_new_private_file) or as an output (write_output).
std::string failure_writing(const std::string &out, bool key_file, const FsFaults &faults) {
    FsFaultScope scope(faults);
    return failure_of([&] {
        if (key_file) {
            dazorid::write_new_private_file(out, "x", 1);
        } else {
            dazorid::write_output(out, "x", 1, dazorid::Access::Usual);
        }
    });
}

TEST(ToolOutput, TemporaryThatCannotBeRemovedIsNamedInTheFailure) {
    // Without /proc the bytes reach their name through a named temporary;
    // when its removal fails, a copy of them stays: no success, and the
    // user learns where the copy is.
    TempDir dir;
    FsFaults faults;
    faults.no_proc = true;
    faults.temporary_unlink_error = EIO;
    for (const bool key : {true, false}) {
        const std::string out = (dir / (key ? "key" : "out")).string();
        const std::string message = failure_writing(out, key, faults);
        std::vector<std::string> left;
        for (const std::string &name : list_directory(dir.path())) {
            if (name.rfind(dazorid32::detail::kTemporaryPrefix, 0) == 0) left.push_back(name);
        }
        ASSERT_EQ(left.size(), 1u) << message;
        EXPECT_NE(message.find("in place"), std::string::npos) << message;
        EXPECT_NE(message.find(left.front()), std::string::npos) << message;
        EXPECT_NE(message.find(dazorid::error_text(EIO)), std::string::npos) << message;
        EXPECT_EQ(read_file(out), bytes_of("x")) << out;
        std::filesystem::remove(dir / left.front());
    }
}

TEST(ToolOutput, FailedDirectoryFlushSaysTheFileIsInPlace) {
    // The file is in place by then, but its name may not be on disk: exit 0
    // would promise that it is, and "cannot write" that it is not there.
    TempDir dir;
    FsFaults faults;
    faults.directory_fsync_error = EIO;
    for (const bool fresh : {true, false}) {
        const std::string out = (dir / (fresh ? "new" : "replaced")).string();
        if (!fresh) write_file(out, bytes_of("old"));
        const std::string message = failure_writing(out, fresh, faults);
        EXPECT_NE(message.find("in place"), std::string::npos) << message;
        EXPECT_NE(message.find("may not survive a crash"), std::string::npos) << message;
        EXPECT_NE(message.find(dazorid::error_text(EIO)), std::string::npos) << message;
        EXPECT_EQ(message.find("cannot write"), std::string::npos) << message;
        EXPECT_EQ(read_file(out), bytes_of("x")) << out;
    }
    // A file system that cannot flush a directory at all is no failure.
    faults.directory_fsync_error = EINVAL;
    FsFaultScope scope(faults);
    dazorid::write_output((dir / "replaced").string(), "y", 1, dazorid::Access::Usual);
    EXPECT_EQ(read_file(dir / "replaced"), bytes_of("y"));
}

TEST(ToolOutput, NothingIsVisibleBeforeCommit) {
    for (const NamingPath &path : naming_paths()) {
        TempDir dir;
        {
            FsFaultScope scope(path.faults);
            dazorid::Output output((dir / "out").string(), dazorid::Access::Private);
            output.write("data", 4);
            for (const std::string &name : list_directory(dir.path())) {
                EXPECT_EQ(name.rfind(dazorid32::detail::kTemporaryPrefix, 0), 0u)
                    << path.name << ": " << name << " is visible before commit";
            }
        }
        EXPECT_TRUE(list_directory(dir.path()).empty()) << path.name << ": left behind";
    }
}

// A directory whose absolute name leaves less room than a hidden name needs
// beside the target: the output is made relative to the open directory.
std::filesystem::path deep_directory(const TempDir &dir, size_t length) {
    std::filesystem::path deep = dir.path();
    while (deep.string().size() + 201 < length) deep /= std::string(200, 'd');
    deep /= std::string(length - deep.string().size() - 1, 'e');
    std::filesystem::create_directories(deep);
    return deep;
}

TEST(ToolOutput, AbsoluteNamesNearPathMaxWork) {
    TempDir dir;
    // "/out": a full name of 4094 bytes, of at most 4095.
    const std::filesystem::path deep = deep_directory(dir, 4090);
    const std::string out = (deep / "out").string();
    ASSERT_EQ(out.size(), 4094u);
    for (const NamingPath &path : naming_paths()) {
        std::filesystem::remove(out);
        FsFaultScope scope(path.faults);
        EXPECT_EQ(failure_of([&] { dazorid::write_output(out, "new", 3, dazorid::Access::Usual); }),
                  "")
            << path.name;
        EXPECT_EQ(
            failure_of([&] { dazorid::write_output(out, "again", 5, dazorid::Access::Usual); }), "")
            << path.name;
        EXPECT_EQ(read_file(out), bytes_of("again")) << path.name;
    }
}

// A name that stands for a descriptor is that descriptor: its offset, its
// appending, its file. The system would open the file anew instead, from its
// start, or replace it.
TEST(ToolOutput, DescriptorNamesAreTheDescriptor) {
    TempDir dir;
    const std::filesystem::path log = dir / "log";
    write_file(log, bytes_of("kept\n"));
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    for (const std::string &name :
         {"/dev/fd/" + std::to_string(appending), "/proc/self/fd/" + std::to_string(appending)}) {
        dazorid::write_output(name, "more\n", 5, dazorid::Access::Private);
    }
    ::close(appending);
    EXPECT_EQ(read_file(log), bytes_of("kept\nmore\nmore\n"));
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mode & 0777, before.st_mode & 0777);

    // Read from where the descriptor stands, not from the start.
    const int reading = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    ASSERT_EQ(::lseek(reading, 5, SEEK_SET), 5);
    const dazorid::Buffer rest =
        dazorid::read_input("/dev/fd/" + std::to_string(reading), 100, "a test");
    ::close(reading);
    EXPECT_EQ(Bytes(rest.data(), rest.data() + rest.size()), bytes_of("more\nmore\n"));

    // A descriptor that is not open fails as a closed standard stream does.
    const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    ::close(closed);
    const std::string name = "/dev/fd/" + std::to_string(closed);
    EXPECT_NE(failure_of([&] {
                  dazorid::write_output(name, "x", 1, dazorid::Access::Usual);
              }).find(dazorid::error_text(EBADF)),
              std::string::npos);
    EXPECT_NE(failure_of([&] {
                  dazorid::read_input(name, 100, "a test");
              }).find(dazorid::error_text(EBADF)),
              std::string::npos);
    EXPECT_EQ(dazorid::platform::descriptor_named("/dev/fd/"), -1);
    EXPECT_EQ(dazorid::platform::descriptor_named("/dev/fd/1x"), -1);
    EXPECT_EQ(dazorid::platform::descriptor_named("/dev/stdout"), 1);
    EXPECT_EQ(dazorid::platform::descriptor_named("/dev/fdx/1"), -1);
}

// The signals whose default ends the process and that can be caught.
std::vector<int> terminating_signals() {
    std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
    // qemu's user mode has no signal of the build machine left to carry the
    // last two real-time ones: raising them fails there.
    const int last = std::getenv("DAZORID32_EMULATOR") != nullptr ? SIGRTMAX - 2 : SIGRTMAX;
    for (int signal = SIGRTMIN; signal <= last; ++signal) signals.push_back(signal);
    return signals;
}

TEST(ToolSignals, CleanupListRemovesTemporariesAndDirectories) {
    // A hidden temporary file (forced: no unnamed files) of an output deep
    // enough that its full name is near PATH_MAX, and a directory with files
    // in it, as the demo keeps: each signal ends the process as it would
    // have, and nothing of either is left.
    for (const int signal : terminating_signals()) {
        TempDir dir;
        const std::filesystem::path deep = deep_directory(dir, 4085);
        const std::string listed = (dir / "listed").string();
        const auto result = dazorid32::test::run_in_child([&] {
            dazorid::platform::remove_on_signals();
            FsFaults faults;
            faults.no_unnamed_files = true;
            FsFaultScope scope(faults);
            dazorid::Output output((deep / "out").string(), dazorid::Access::Private);
            output.write("partial", 7);
            if (list_directory(deep).size() != 1) return 3;
            if (::mkdir(listed.c_str(), 0700) != 0) return 4;
            if (dazorid::platform::remember_directory(listed) < 0) return 5;
            write_file(dir / "listed" / "a", bytes_of("a"));
            write_file(dir / "listed" / "b", bytes_of("b"));
            std::raise(signal);
            return 7;
        });
        EXPECT_EQ(result.signal, signal) << "exit " << result.exit_code;
        EXPECT_TRUE(list_directory(deep).empty())
            << "signal " << signal << " left " << testing::PrintToString(list_directory(deep));
        EXPECT_FALSE(std::filesystem::exists(listed)) << "signal " << signal;
    }
}

TEST(ToolSignals, IgnoredSignalsStayIgnoredAndTheFileSizeLimitIsAnError) {
    TempDir dir;
    const auto result = dazorid32::test::run_in_child([&] {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
        dazorid::platform::remove_on_signals();
        std::raise(SIGHUP);
        std::raise(SIGPIPE);
        struct sigaction xfsz {};
        ::sigaction(SIGXFSZ, nullptr, &xfsz);
        return xfsz.sa_handler == SIG_IGN ? 0 : 6;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
}

TEST(ToolKeyFile, FailedDirectoryFlushKeepsGoodKeysForTheNextRun) {
    // The new key file holds good keys, but a crash may take its name: data
    // encrypted under it could be lost for good, so the tool says what is
    // true and fails, and the next run loads that file.
    TempDir dir;
    const std::string key = (dir / "app.key").string();
    FsFaults faults;
    faults.directory_fsync_error = EIO;
    std::string message;
    {
        FsFaultScope scope(faults);
        message = failure_of([&] { dazorid::make_key_file(key); });
    }
    EXPECT_NE(message.find("may not survive a crash"), std::string::npos) << message;
    EXPECT_NE(message.find(dazorid::error_text(EIO)), std::string::npos) << message;
    EXPECT_EQ(message.find("Key error"), std::string::npos) << message;
    const Bytes stored = read_file(key);
    ASSERT_EQ(stored.size(), 24u);
    EXPECT_EQ(mode_of(key), 0600u);
    dazorid::Keys again;
    dazorid::load_key_file(key, again, dazorid::KeyUse::Decrypt);
    DESede_key_schedule expected;
    DES_cblock block[3];
    std::memcpy(block, stored.data(), sizeof block);
    ASSERT_EQ(DESede_set_key(&expected, &block[0], &block[1], &block[2]), 1);
    EXPECT_EQ(std::memcmp(&expected, &again.record, sizeof expected), 0);
}

TEST(ToolKeyFile, NoDescriptorOutlivesALoad) {
    // Made, read, and refused: each way out closes what it opened.
    TempDir dir;
    write_file(dir / "short.key", Bytes(10, 0x01));
    ASSERT_EQ(::chmod((dir / "short.key").c_str(), 0600), 0);
    const size_t before = list_directory("/proc/self/fd").size();
    for (int i = 0; i < 50; ++i) {
        dazorid::Keys keys;
        const std::string key = (dir / ("app" + std::to_string(i % 5) + ".key")).string();
        if (i < 5) dazorid::make_key_file(key);
        dazorid::load_key_file(key, keys, dazorid::KeyUse::Encrypt);
        EXPECT_NE(failure_of([&] {
                      dazorid::load_key_file((dir / "short.key").string(), keys,
                                             dazorid::KeyUse::Decrypt);
                  }),
                  "");
        EXPECT_NE(failure_of([&] { dazorid::make_key_file(key); }), "");
    }
    EXPECT_EQ(list_directory("/proc/self/fd").size(), before);
}

}  // namespace
