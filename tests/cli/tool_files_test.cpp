// SPDX-License-Identifier: Apache-2.0
// The tool's file handling on the paths that a shell script cannot choose:
// each way of giving a finished file its name, forced in turn by making the
// faster ways fail as some file systems make them fail, a competitor taking
// the name at the last moment, a directory that cannot be flushed, and the
// cleanup list at work when a signal ends the process.
#include <csignal>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "child.h"
#include "files.h"
#include "fs_faults.h"
#include "file_io.h"
#include "platform.h"
#include "status.h"

namespace {

using dazorid32::test::Bytes;
using dazorid32::test::FsFaults;
using dazorid32::test::FsFaultScope;
using dazorid32::test::TempDir;
using dazorid32::test::list_directory;
using dazorid32::test::read_file;
using dazorid32::test::write_file;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

unsigned mode_of(const std::filesystem::path &path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return static_cast<unsigned>(status.st_mode & 0777);
}

struct NamingPath {
    const char *name;
    FsFaults faults;
    const char *names_with;  // the call that must have given the name
};

void PrintTo(const NamingPath &path, std::ostream *out) { *out << path.name; }

std::vector<NamingPath> naming_paths() {
    FsFaults unnamed;
    FsFaults named;
    named.no_unnamed_files = true;
    FsFaults exclusive_rename = named;
    exclusive_rename.link_error = EPERM;
    FsFaults plain_rename = exclusive_rename;
    plain_rename.renameat2_error = EINVAL;
    return {
        {"unnamed file and linkat", unnamed, "linkat"},
        {"hidden file and link", named, "link"},
        {"no hard links: renameat2 without replacing", exclusive_rename, "renameat2"},
        {"neither: a last look, then rename", plain_rename, "mkostemp"},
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
        EXPECT_GE(scope.succeeded(path.names_with), 1) << path.name;
        EXPECT_GE(scope.succeeded("fsync directory"), 1) << "the name is not flushed: " << path.name;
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

TEST_P(ToolNaming, CompetitorTakingTheNameLastMomentKeepsItsFile) {
    const NamingPath &path = GetParam();
    TempDir dir;
    const std::string key = (dir / "key").string();
    FsFaults faults = path.faults;
    bool taken = false;
    faults.before_naming = [&](const std::string &, const std::string &name) {
        if (taken || name != key) return;
        taken = true;
        write_file(key, bytes_of("theirs"));
    };
    {
        FsFaultScope scope(faults);
        EXPECT_THROW(dazorid::write_new_private_file(key, "mine", 4), dazorid::Failure);
    }
    EXPECT_TRUE(taken) << "no call named the file: " << path.name;
    EXPECT_EQ(read_file(key), bytes_of("theirs"));
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"key"});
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

TEST(ToolOutput, FailedDirectoryFlushIsAnError) {
    // The file is in place by then; the name may not be on the disk, and
    // exit 0 would promise that it is.
    TempDir dir;
    FsFaults faults;
    faults.directory_fsync_error = EIO;
    for (bool fresh : {true, false}) {
        const std::string out = (dir / (fresh ? "new" : "replaced")).string();
        FsFaultScope scope(faults);
        try {
            if (fresh) {
                dazorid::write_new_private_file(out, "x", 1);
            } else {
                dazorid::write_output(out, "x", 1, dazorid::Access::Usual);
            }
            ADD_FAILURE() << "no error for " << out;
        } catch (const dazorid::Failure &failure) {
            EXPECT_NE(std::string(failure.what()).find(dazorid::error_text(EIO)), std::string::npos)
                << failure.what();
        }
    }
}

TEST(ToolOutput, NothingIsVisibleBeforeCommit) {
    for (const NamingPath &path : naming_paths()) {
        TempDir dir;
        {
            FsFaultScope scope(path.faults);
            dazorid::platform::PendingFile pending;
            ASSERT_EQ(pending.start((dir / "out").string(), 0600), 0) << path.name;
            ASSERT_EQ(pending.write_all("data", 4), 0);
            for (const std::string &name : list_directory(dir.path())) {
                EXPECT_EQ(name.rfind(dazorid::platform::PendingFile::kTemporaryPrefix, 0), 0u)
                    << path.name << ": " << name << " is visible before commit";
            }
        }
        EXPECT_TRUE(list_directory(dir.path()).empty()) << path.name << ": left behind";
    }
}

TEST(ToolSignals, CleanupListRemovesTemporariesAndFolders) {
    // A hidden temporary file (forced: no unnamed files) and a folder with
    // files in it, as the demo keeps: each signal ends the process as it
    // would have, and nothing of either is left.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        TempDir dir;
        const std::string folder = (dir / "folder").string();
        const auto result = dazorid32::test::run_in_child([&] {
            dazorid::platform::remove_on_signals();
            FsFaults faults;
            faults.no_unnamed_files = true;
            FsFaultScope scope(faults);
            dazorid::platform::PendingFile pending;
            if (pending.start((dir / "out").string(), 0600) != 0) return 3;
            if (::mkdir(folder.c_str(), 0700) != 0) return 4;
            if (dazorid::platform::remember(folder, true) < 0) return 5;
            write_file(dir / "folder" / "a", bytes_of("a"));
            write_file(dir / "folder" / "b", bytes_of("b"));
            if (list_directory(dir.path()).size() != 2) return 6;
            std::raise(signal);
            return 7;
        });
        EXPECT_EQ(result.signal, signal) << "exit " << result.exit_code;
        EXPECT_TRUE(list_directory(dir.path()).empty())
            << "signal " << signal << " left " << testing::PrintToString(list_directory(dir.path()));
    }
}

}  // namespace
