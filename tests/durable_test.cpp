// SPDX-License-Identifier: Apache-2.0
// DurableFile on POSIX systems: every way of putting a file at its name,
// forced one at a time, for a new name and for a replacement, while a
// competitor takes the name at the last moment or the directory flush
// fails; a missing /proc, failed writes, names near PATH_MAX, descriptors,
// and the watch that a caller's signal handler relies on.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "files.h"
#include "fs/durable.h"
#include "fs/names.h"
#include "fs_faults.h"

namespace {

namespace fs = std::filesystem;
using namespace dazorid32::test;
using dazorid32::detail::Commit;
using dazorid32::detail::DurableFile;
using dazorid32::detail::DurableResult;
using dazorid32::detail::kWayExclusive;
using dazorid32::detail::kWayNamedLink;
using dazorid32::detail::kWayRenameNoReplace;
using dazorid32::detail::kWaysAll;
using dazorid32::detail::kWayUnnamed;
using dazorid32::detail::Outcome;
using dazorid32::detail::TemporaryWatch;

// More than one buffer of the exclusive way's copy, in a length no buffer
// divides.
Bytes our_bytes() {
    Bytes bytes(100003);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

const Bytes kCompetitors = {'t', 'h', 'e', 'i', 'r', 's', '\n'};
const Bytes kOld = {'o', 'l', 'd', '\n'};

// Sets the umask for a test: DurableFile's modes must not depend on it.
class Umask {
public:
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t before_;
};

// What a watch saw: every report made with the asynchronous signals held,
// and every reported name present while it was reported.
struct Watched {
    int directory = -1;
    std::vector<std::string> made;
    int gone = 0;
    int outstanding_max = 0;
    std::vector<std::string> faults;  // what went wrong, in words

    static bool signals_held() {
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 &&
               sigismember(&now, SIGHUP) == 1 && sigismember(&now, SIGQUIT) == 1;
    }

    TemporaryWatch watch() {
        TemporaryWatch w;
        w.context = this;
        w.made = [](void *context, int dir, const char *leaf) {
            auto &self = *static_cast<Watched *>(context);
            self.made.emplace_back(leaf);
            self.directory = dir;
            if (!signals_held())
                self.faults.push_back(std::string("made ") + leaf + " with signals open");
            if (::faccessat(dir, leaf, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
                self.faults.push_back(std::string("made ") + leaf + " but it is not there");
            }
            const int outstanding = static_cast<int>(self.made.size()) - self.gone;
            self.outstanding_max = std::max(self.outstanding_max, outstanding);
        };
        w.gone = [](void *context) {
            auto &self = *static_cast<Watched *>(context);
            ++self.gone;
            if (!signals_held()) self.faults.push_back("gone with signals open");
        };
        return w;
    }
};

int write_in_pieces(DurableFile &file, const Bytes &bytes) {
    for (size_t at = 0; at < bytes.size(); at += 7000) {
        const size_t size = std::min<size_t>(7000, bytes.size() - at);
        if (const int error = file.write(bytes.data() + at, size)) return error;
    }
    return 0;
}

enum class Event {
    Nothing,
    CompetitorTakesTheName,    // just before the call that names the file
    DirectoryFlushFails,       // EIO
    DirectoryCannotBeFlushed,  // EINVAL: the file system flushes no directory
};

enum class Holds { Ours, Competitors };

struct Row {
    const char *way;
    unsigned ways;
    Commit commit;
    Event event;
    // Expected:
    Outcome outcome;
    int error;
    Holds holds;
    const char *naming;  // the call that gives the file its name (fs_faults.h)
    int reported;        // names reported to the watch
};

constexpr Commit kNew = Commit::CreateNew;
constexpr Commit kReplace = Commit::Replace;
constexpr Event kNothing = Event::Nothing;
constexpr Event kCompetitor = Event::CompetitorTakesTheName;
constexpr Event kFlushFails = Event::DirectoryFlushFails;
constexpr Event kNoFlush = Event::DirectoryCannotBeFlushed;
constexpr Outcome kDone = Outcome::Done;
constexpr Outcome kTaken = Outcome::Taken;
constexpr Outcome kNotFlushed = Outcome::NotFlushed;
constexpr Holds kOurs = Holds::Ours;
constexpr Holds kTheirs = Holds::Competitors;

// Replace heeds only the unnamed way: with any other bit it renames a named
// temporary over the target, and a competitor's file at the name is replaced.
const Row kRows[] = {
    // way       bits                 commit    event        outcome      error   holds    naming          reported
    {"unnamed", kWayUnnamed, kNew, kNothing, kDone, 0, kOurs, "linkat /proc", 0},
    {"unnamed", kWayUnnamed, kNew, kCompetitor, kTaken, 0, kTheirs, "linkat /proc", 0},
    {"unnamed", kWayUnnamed, kNew, kFlushFails, kNotFlushed, EIO, kOurs, "linkat /proc", 0},
    {"unnamed", kWayUnnamed, kNew, kNoFlush, kDone, 0, kOurs, "linkat /proc", 0},
    {"link", kWayNamedLink, kNew, kNothing, kDone, 0, kOurs, "linkat", 1},
    {"link", kWayNamedLink, kNew, kCompetitor, kTaken, 0, kTheirs, "linkat", 1},
    {"link", kWayNamedLink, kNew, kFlushFails, kNotFlushed, EIO, kOurs, "linkat", 1},
    {"link", kWayNamedLink, kNew, kNoFlush, kDone, 0, kOurs, "linkat", 1},
    {"rename", kWayRenameNoReplace, kNew, kNothing, kDone, 0, kOurs, "renameat2", 1},
    {"rename", kWayRenameNoReplace, kNew, kCompetitor, kTaken, 0, kTheirs, "renameat2", 1},
    {"rename", kWayRenameNoReplace, kNew, kFlushFails, kNotFlushed, EIO, kOurs, "renameat2", 1},
    {"rename", kWayRenameNoReplace, kNew, kNoFlush, kDone, 0, kOurs, "renameat2", 1},
    {"exclusive", kWayExclusive, kNew, kNothing, kDone, 0, kOurs, "exclusive open", 2},
    {"exclusive", kWayExclusive, kNew, kCompetitor, kTaken, 0, kTheirs, "exclusive open", 1},
    {"exclusive", kWayExclusive, kNew, kFlushFails, kNotFlushed, EIO, kOurs, "exclusive open", 2},
    {"exclusive", kWayExclusive, kNew, kNoFlush, kDone, 0, kOurs, "exclusive open", 2},
    {"unnamed", kWayUnnamed, kReplace, kNothing, kDone, 0, kOurs, "renameat", 1},
    {"unnamed", kWayUnnamed, kReplace, kCompetitor, kDone, 0, kOurs, "renameat", 1},
    {"unnamed", kWayUnnamed, kReplace, kFlushFails, kNotFlushed, EIO, kOurs, "renameat", 1},
    {"unnamed", kWayUnnamed, kReplace, kNoFlush, kDone, 0, kOurs, "renameat", 1},
    {"link", kWayNamedLink, kReplace, kNothing, kDone, 0, kOurs, "renameat", 1},
    {"link", kWayNamedLink, kReplace, kCompetitor, kDone, 0, kOurs, "renameat", 1},
    {"link", kWayNamedLink, kReplace, kFlushFails, kNotFlushed, EIO, kOurs, "renameat", 1},
    {"link", kWayNamedLink, kReplace, kNoFlush, kDone, 0, kOurs, "renameat", 1},
    {"rename", kWayRenameNoReplace, kReplace, kNothing, kDone, 0, kOurs, "renameat", 1},
    {"rename", kWayRenameNoReplace, kReplace, kCompetitor, kDone, 0, kOurs, "renameat", 1},
    {"rename", kWayRenameNoReplace, kReplace, kFlushFails, kNotFlushed, EIO, kOurs, "renameat", 1},
    {"rename", kWayRenameNoReplace, kReplace, kNoFlush, kDone, 0, kOurs, "renameat", 1},
    {"exclusive", kWayExclusive, kReplace, kNothing, kDone, 0, kOurs, "renameat", 1},
    {"exclusive", kWayExclusive, kReplace, kCompetitor, kDone, 0, kOurs, "renameat", 1},
    {"exclusive", kWayExclusive, kReplace, kFlushFails, kNotFlushed, EIO, kOurs, "renameat", 1},
    {"exclusive", kWayExclusive, kReplace, kNoFlush, kDone, 0, kOurs, "renameat", 1},
};

std::string describe(const Row &row) {
    static const char *const kEvents[] = {"Nothing", "CompetitorTakesTheName",
                                          "DirectoryFlushFails", "DirectoryCannotBeFlushed"};
    return std::string(row.way) + (row.commit == kNew ? "_CreateNew_" : "_Replace_") +
           kEvents[static_cast<int>(row.event)];
}

std::string row_name(const ::testing::TestParamInfo<Row> &info) { return describe(info.param); }

// gtest prints a failing row by this rather than as bytes.
[[maybe_unused]] void PrintTo(const Row &row, std::ostream *out) { *out << describe(row); }

bool unnamed_files_here(const fs::path &dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class EveryWay : public ::testing::TestWithParam<Row> {};

TEST_P(EveryWay, PutsTheFileAtItsNameAsTheRowSays) {
    const Row &row = GetParam();
    TempDir dir;
    if ((row.ways & kWayUnnamed) != 0 && !unnamed_files_here(dir.path())) {
        GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files (O_TMPFILE)";
    }
    const fs::path target = dir / "out";
    if (row.commit == kReplace) write_file(target, kOld);
    const Umask umask(077);
    const Bytes ours = our_bytes();

    FsFaults faults;
    if (row.event == kFlushFails) faults.directory_fsync_error = EIO;
    if (row.event == kNoFlush) faults.directory_fsync_error = EINVAL;
    int competitors = 0;
    if (row.event == kCompetitor) {
        faults.before_naming = [&](const std::string &function, const std::string &name) {
            if (name == "out" && function == function_of(row.naming) && competitors++ == 0) {
                write_file(target, kCompetitors);
            }
        };
    }
    Watched watched;
    const TemporaryWatch watch = watched.watch();
    DurableResult result;
    std::vector<FsCall> calls;
    {
        FsFaultScope scope(faults);
        {
            DurableFile file;
            ASSERT_EQ(file.start(target.string(), 0640, row.commit, &watch, row.ways), 0);
            ASSERT_EQ(write_in_pieces(file, ours), 0);
            result = file.commit();
        }
        calls = scope.calls();
    }
    if (row.event == kCompetitor) {
        EXPECT_EQ(competitors, 1) << "the competitor never got its moment";
    }

    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.error, row.error) << std::strerror(result.error);
    const Bytes held = read_file(target);
    if (row.holds == kOurs) {
        EXPECT_TRUE(held == ours) << "the name holds " << held.size() << " bytes, not ours";
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << "the mode asked for, whatever the umask";
    } else {
        EXPECT_EQ(hex(held), hex(kCompetitors)) << "the competitor's file was replaced";
    }
    EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"out"})
        << "a temporary was left";

    const auto named = std::find_if(calls.begin(), calls.end(), [&](const FsCall &call) {
        return gives_name(call, row.naming, "out");
    });
    ASSERT_NE(named, calls.end()) << "the file was not named by " << row.naming;
    EXPECT_EQ(named->result >= 0, row.outcome != kTaken) << row.naming;
    if (row.outcome != kTaken) {
        EXPECT_TRUE(std::any_of(named + 1, calls.end(), [](const FsCall &call) {
            return call.function == "fsync directory";
        })) << "the directory was not flushed after the name was given";
    }
    EXPECT_EQ(removals_not_flushed(calls), std::vector<std::string>{});
    EXPECT_EQ(opened_inheritable(calls), std::vector<std::string>{});

    EXPECT_EQ(watched.faults, std::vector<std::string>{});
    EXPECT_EQ(static_cast<int>(watched.made.size()), row.reported);
    EXPECT_EQ(watched.gone, row.reported) << "a reported name was never reported gone";
    EXPECT_LE(watched.outstanding_max, 1) << "two names were reported at once";
}

INSTANTIATE_TEST_SUITE_P(DurableFile, EveryWay, ::testing::ValuesIn(kRows), row_name);

// Without /proc an unnamed file cannot be linked; its bytes go to a named
// temporary instead, and the named ways carry on.
TEST(DurableFile, WithoutProcTheUnnamedFileFallsBackToANamedTemporary) {
    for (Commit commit : {kNew, kReplace}) {
        SCOPED_TRACE(commit == kNew ? "CreateNew" : "Replace");
        TempDir dir;
        if (!unnamed_files_here(dir.path())) GTEST_SKIP() << "no unnamed files (O_TMPFILE) here";
        const fs::path target = dir / "out";
        if (commit == kReplace) write_file(target, kOld);
        const Bytes ours = our_bytes();
        FsFaults faults;
        faults.no_proc = true;
        DurableResult result;
        std::vector<FsCall> calls;
        {
            FsFaultScope scope(faults);
            DurableFile file;
            ASSERT_EQ(file.start(target.string(), 0600, commit), 0);
            ASSERT_EQ(write_in_pieces(file, ours), 0);
            result = file.commit();
            calls = scope.calls();
        }
        EXPECT_EQ(result.outcome, kDone) << std::strerror(result.error);
        EXPECT_TRUE(read_file(target) == ours);
        EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"out"});
        const std::string naming = commit == kNew ? "linkat" : "renameat";
        const auto named = std::find_if(calls.begin(), calls.end(), [&](const FsCall &call) {
            return call.result == 0 && gives_name(call, naming, "out") &&
                   call.from.rfind(".dazorid-", 0) == 0;
        });
        ASSERT_NE(named, calls.end()) << "no named temporary got the name by " << naming;
        // The copy's bytes are on disk before any name leads to them: a
        // crash after the naming must not find the name with a short file.
        const std::string temporary = named->from;
        const auto created = std::find_if(calls.begin(), named, [&](const FsCall &call) {
            return call.function == "openat" && call.name == temporary && call.result >= 0;
        });
        ASSERT_NE(created, named) << temporary << " was not created before it was named";
        EXPECT_TRUE(std::any_of(created + 1, named,
                                [&](const FsCall &call) {
                                    return call.function == "fsync" && call.name == temporary &&
                                           call.result == 0;
                                }))
            << "the copy " << temporary << " was named before it was flushed";
    }
}

// The contract of write: after a failed write every later one fails with
// the same error, even where the disk would take it, and so does the
// commit: bytes behind a hole are never put at the name.
TEST(DurableFile, WriteAfterAFailedWriteStillFailsTheCommit) {
    for (unsigned way : {kWayUnnamed, kWayNamedLink}) {
        for (Commit commit : {kNew, kReplace}) {
            SCOPED_TRACE(std::string(way == kWayUnnamed ? "unnamed" : "named link") +
                         (commit == kNew ? ", CreateNew" : ", Replace"));
            TempDir dir;
            if (way == kWayUnnamed && !unnamed_files_here(dir.path())) {
                GTEST_SKIP() << "no unnamed files (O_TMPFILE) here";
            }
            const fs::path target = dir / "out";
            if (commit == kReplace) write_file(target, kOld);
            // Only the first write fails; the disk takes every one after it.
            int writes = 0;
            FsFaults faults;
            faults.write_error = EIO;
            faults.write_room = 0;
            faults.write_fails = [&writes](const std::string &) { return writes++ == 0; };
            const Bytes ours = our_bytes();
            DurableResult result;
            {
                FsFaultScope scope(faults);
                DurableFile file;
                ASSERT_EQ(file.start(target.string(), 0600, commit, nullptr, way), 0);
                EXPECT_EQ(file.write(ours.data(), 100), EIO);
                EXPECT_EQ(file.write(ours.data() + 100, ours.size() - 100), EIO)
                    << "a later write cleared the error";
                result = file.commit();
            }
            EXPECT_EQ(writes, 1) << "the failed write was not the only one let through";
            EXPECT_EQ(result.outcome, Outcome::Failed);
            EXPECT_EQ(result.error, EIO) << std::strerror(result.error);
            if (commit == kReplace) {
                EXPECT_EQ(hex(read_file(target)), hex(kOld)) << "the old file was replaced";
                EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"out"});
            } else {
                EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

// A temporary name that cannot be removed once the file has its own name
// is no success: the caller hears of the second copy and where it is, and
// the file itself is in place and on disk. A refused file names its
// leftover too.
TEST(DurableFile, TemporaryThatCannotBeRemovedIsReported) {
    struct Case {
        const char *what;
        unsigned ways;
        bool no_proc;
        bool competitor;
        Outcome outcome;
        int error;
    };
    const Case cases[] = {
        {"named link", kWayNamedLink, false, false, Outcome::Leftover, EIO},
        {"unnamed, no /proc, copy linked", kWayUnnamed | kWayNamedLink, true, false,
         Outcome::Leftover, EIO},
        {"named link, name taken", kWayNamedLink, false, true, Outcome::Taken, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if ((c.ways & kWayUnnamed) != 0 && !unnamed_files_here(dir.path())) {
            GTEST_SKIP() << "no unnamed files (O_TMPFILE) here";
        }
        const fs::path target = dir / "out";
        FsFaults faults;
        faults.temporary_unlink_error = EIO;
        faults.no_proc = c.no_proc;
        if (c.competitor) {
            faults.before_naming = [&](const std::string &function, const std::string &name) {
                if (function == "linkat" && name == "out") write_file(target, kCompetitors);
            };
        }
        Watched watched;
        const TemporaryWatch watch = watched.watch();
        const Bytes ours = our_bytes();
        DurableResult result;
        {
            FsFaultScope scope(faults);
            DurableFile file;
            ASSERT_EQ(file.start(target.string(), 0600, kNew, &watch, c.ways), 0);
            ASSERT_EQ(write_in_pieces(file, ours), 0);
            result = file.commit();
        }
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.error, c.error) << std::strerror(result.error);
        ASSERT_EQ(watched.made.size(), 1u);
        const fs::path leftover = dir / watched.made.front();
        EXPECT_EQ(result.leftover, leftover.string());
        EXPECT_TRUE(read_file(leftover) == ours) << "the leftover is not the copy of our bytes";
        EXPECT_TRUE(read_file(target) == (c.competitor ? kCompetitors : ours));
        EXPECT_EQ(watched.gone, 1) << "the name was never struck off the caller's list";
    }
}

// The core splits a name as the tool does: where the name ends in a slash
// or is the root, there is no leaf, and no file is made for it.
TEST(DurableFile, NamesSplitIntoDirectoryAndLeaf) {
    struct Case {
        const char *name, *directory, *leaf;
    };
    // clang-format off
    const Case cases[] = {
        {"x", ".", "x"},         {"a/b", "a", "b"},      {"a//b", "a", "b"},
        {"a/b/", "a/b", ""},     {"a/b//", "a/b", ""},   {"/", "/", ""},
        {"//", "/", ""},         {"/x", "/", "x"},       {"//x", "/", "x"},
        {"./x", ".", "x"},       {"../x", "..", "x"},    {"a/..", "a", ".."},
        {".dazorid-x", ".", ".dazorid-x"},
    };
    // clang-format on
    for (const Case &c : cases) {
        const auto parts = dazorid32::detail::split_name(std::string(c.name));
        EXPECT_EQ(parts.directory, c.directory) << c.name;
        EXPECT_EQ(parts.leaf, c.leaf) << c.name;
    }
    TempDir dir;
    fs::create_directory(dir / "sub");
    for (const std::string &name :
         {(dir / "sub").string() + "/", (dir / "sub").string() + "//", std::string("/")}) {
        for (Commit commit : {kNew, kReplace}) {
            DurableFile file;
            EXPECT_EQ(file.start(name, 0600, commit), EISDIR) << name;
        }
    }
    EXPECT_EQ(list_directory(dir / "sub"), std::vector<std::string>{});
}

// Fresh names are the prefix and twelve letters or digits.
TEST(DurableFile, TemporaryNamesAreThePrefixAndTwelveLetters) {
    std::string first, second;
    ASSERT_EQ(dazorid32::detail::temporary_name(first), 0);
    ASSERT_EQ(dazorid32::detail::temporary_name(second), 0);
    for (const std::string &name : {first, second}) {
        ASSERT_EQ(name.size(), std::strlen(".dazorid-") + 12) << name;
        EXPECT_EQ(name.rfind(".dazorid-", 0), 0u) << name;
        EXPECT_TRUE(std::all_of(name.begin() + 9, name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) << name;
    }
}

// A write that fails, in the temporary or in the exclusive way's copy at the
// name itself, leaves no file behind: neither a temporary nor half a file at
// the name; a replaced file stays as it was.
TEST(DurableFile, FailedWriteLeavesNoFileOnEveryWay) {
    struct Case {
        const char *what;
        unsigned ways;
        Commit commit;
        const char *failing;  // the name whose writes fail ("." for an unnamed file)
        bool at_commit;       // the exclusive way writes the name only in commit
    };
    const Case cases[] = {
        {"unnamed file", kWayUnnamed, kNew, ".", false},
        {"named temporary, link", kWayNamedLink, kNew, ".dazorid-", false},
        {"named temporary, renameat2", kWayRenameNoReplace, kNew, ".dazorid-", false},
        {"exclusive, copy to the name", kWayExclusive, kNew, "out", true},
        {"replacing, unnamed file", kWayUnnamed, kReplace, ".", false},
        {"replacing, named temporary", kWayNamedLink, kReplace, ".dazorid-", false},
    };
    for (const Case &c : cases) {
        for (bool abandoned : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (abandoned ? ", dropped without commit" : ""));
            TempDir dir;
            if ((c.ways & kWayUnnamed) != 0 && !unnamed_files_here(dir.path())) {
                GTEST_SKIP() << "no unnamed files (O_TMPFILE) here";
            }
            const fs::path target = dir / "out";
            if (c.commit == kReplace) write_file(target, kOld);
            FsFaults faults;
            faults.write_error = ENOSPC;
            faults.write_room = 30000;  // a part gets through, then the disk is full
            const std::string failing = c.failing;
            faults.write_fails = [failing](const std::string &name) {
                return name.rfind(failing, 0) == 0;
            };
            std::vector<FsCall> calls;
            DurableResult result{Outcome::Done, 0, {}};
            int write_error = 0;
            {
                FsFaultScope scope(faults);
                {
                    DurableFile file;
                    ASSERT_EQ(file.start(target.string(), 0600, c.commit, nullptr, c.ways), 0);
                    write_error = write_in_pieces(file, our_bytes());
                    if (!abandoned) result = file.commit();
                }
                calls = scope.calls();
            }
            EXPECT_EQ(write_error, c.at_commit ? 0 : ENOSPC);
            if (!abandoned) {
                EXPECT_EQ(result.outcome, Outcome::Failed);
                EXPECT_EQ(result.error, ENOSPC) << std::strerror(result.error);
            }
            if (c.commit == kReplace) {
                EXPECT_EQ(hex(read_file(target)), hex(kOld)) << "the old file was changed";
                EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"out"});
            } else {
                EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{})
                    << "a temporary or half a file was left";
            }
            EXPECT_EQ(removals_not_flushed(calls), std::vector<std::string>{});
        }
    }
}

// The temporary's name must fit where the target's does: an absolute target
// of PATH_MAX - 1 bytes with a short leaf leaves no room for a hidden name
// spelled out in full beside it.
TEST(DurableFile, TargetNamedNearPathMaxWorksOnEveryWay) {
    TempDir dir;
    const std::string leaf = "out";
    const fs::path name = name_of_length(dir.path(), PATH_MAX - 1, leaf);
    const fs::path deep = name.parent_path();
    const std::string target = name.string();
    ASSERT_EQ(target.size(), static_cast<size_t>(PATH_MAX - 1));
    const Bytes ours = our_bytes();
    for (unsigned way : {kWayUnnamed, kWayNamedLink, kWayRenameNoReplace, kWayExclusive}) {
        for (Commit commit : {kNew, kReplace}) {
            SCOPED_TRACE("way " + std::to_string(way) +
                         (commit == kNew ? ", CreateNew" : ", Replace"));
            fs::remove(target);
            if (commit == kReplace) write_file(target, kOld);
            DurableFile file;
            const int started = file.start(target, 0600, commit, nullptr, way);
            if (started == EOPNOTSUPP && way == kWayUnnamed) continue;  // no O_TMPFILE here
            ASSERT_EQ(started, 0) << std::strerror(started);
            ASSERT_EQ(write_in_pieces(file, ours), 0);
            const DurableResult result = file.commit();
            EXPECT_EQ(result.outcome, kDone) << std::strerror(result.error);
            EXPECT_TRUE(read_file(target) == ours);
            EXPECT_EQ(list_directory(deep), std::vector<std::string>{leaf});
        }
    }
}

// No path through commit, and no DurableFile dropped without one, keeps a
// descriptor of the file, its temporary or its directory.
TEST(DurableFile, NoDescriptorOutlivesTheFile) {
    if (open_descriptors() < 0) GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
    TempDir dir;
    const Bytes small = {'x'};
    const int before = open_descriptors();
    int round = 0;
    for (unsigned way : {kWayUnnamed, kWayNamedLink, kWayRenameNoReplace, kWayExclusive}) {
        for (Commit commit : {kNew, kReplace}) {
            for (int i = 0; i < 50; ++i, ++round) {
                // New, taken, dropped and failed, in turn.
                const fs::path target = dir / ("out-" + std::to_string(round % 4 == 1 ? 0 : round));
                DurableFile file;
                if (file.start(target.string(), 0600, commit, nullptr, way) != 0) continue;
                file.write(small.data(), small.size());
                if (round % 4 == 2) continue;
                if (round % 4 == 3) {
                    FsFaults faults;
                    faults.directory_fsync_error = EIO;
                    FsFaultScope scope(faults);
                    file.commit();
                    continue;
                }
                file.commit();
            }
        }
    }
    EXPECT_EQ(open_descriptors(), before) << "descriptors were left open by " << round << " files";
}

}  // namespace
