// SPDX-License-Identifier: Apache-2.0
// DurableFile on Windows: a new name and a replacement, free or taken; the
// watch's names; access for the owner alone or the directory's inherited
// access list; nothing left by a file dropped without commit.
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <windows.h>

#include "bytes.h"
#include "files.h"
#include "fs/durable.h"
#include "fs/windows_system.h"

namespace {

namespace fs = std::filesystem;
using namespace dazorid32::test;
using dazorid32::detail::Commit;
using dazorid32::detail::DurableFile;
using dazorid32::detail::DurableResult;
using dazorid32::detail::NativeHandle;
using dazorid32::detail::Outcome;
using dazorid32::detail::TemporaryWatch;

const Bytes kOurs = {'o', 'u', 'r', 's', '\n'};
const Bytes kTheirs = {'t', 'h', 'e', 'i', 'r', 's', '\n'};

// Counts what a DurableFile reports about its temporary. The callbacks capture nothing and find
// this object through the context pointer, so it must stay in place until the DurableFile is gone.
struct Watched {
    std::vector<std::wstring> made;
    int gone = 0;
    // Starts true and is only ever ANDed, so one name missing when reported keeps it false. With
    // no report at all it stays true, which is why the test also checks the size of made.
    bool existed = true;

    TemporaryWatch watch() {
        TemporaryWatch w;
        w.context = this;
        w.made = [](void *context, NativeHandle, const wchar_t *name) {
            auto &self = *static_cast<Watched *>(context);
            self.made.emplace_back(name);
            self.existed = self.existed && GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
        };
        w.gone = [](void *context) { ++static_cast<Watched *>(context)->gone; };
        return w;
    }
};

struct Row {
    const char *what;
    Commit commit;
    bool taken_before;
    Outcome outcome;
    bool ours_after;
};

// Only a new name over a taken one fails to put our bytes there. A replacement ends in Done
// whether the name was free or not.
const Row kRows[] = {
    {"new name, free", Commit::CreateNew, false, Outcome::Done, true},
    {"new name, taken", Commit::CreateNew, true, Outcome::Taken, false},
    {"replacement, free", Commit::Replace, false, Outcome::Done, true},
    {"replacement, taken", Commit::Replace, true, Outcome::Done, true},
};

TEST(WindowsDurableFile, PutsTheFileAtItsNameOrLeavesATakenOne) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path target = dir / "out";
        if (row.taken_before) write_file(target, kTheirs);
        Watched watched;
        const TemporaryWatch watch = watched.watch();
        DurableResult result;
        {
            // The inner scope destroys the file before the checks, so the directory listing and
            // the gone count include whatever its destructor does.
            DurableFile file;
            ASSERT_EQ(file.start(target.wstring(), 0644, row.commit, &watch), 0);
            ASSERT_EQ(file.write(kOurs.data(), kOurs.size()), 0);
            result = file.commit();
        }
        EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(row.outcome));
        // Taken is an outcome, not a system error, so the error stays 0 in that row too.
        EXPECT_EQ(result.error, 0) << std::strerror(result.error);
        EXPECT_EQ(hex(read_file(target)), hex(row.ours_after ? kOurs : kTheirs));
        EXPECT_EQ(list_directory(dir.path()), std::vector<std::string>{"out"})
            << "a temporary was left";
        // Fatal on a wrong count, because the lines below index made[0].
        ASSERT_EQ(watched.made.size(), 1u);
        EXPECT_EQ(fs::path(watched.made[0]).parent_path(), dir.path());
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // name has this prefix.
        EXPECT_EQ(fs::path(watched.made[0]).filename().string().rfind(".dazorid-", 0), 0u);
        EXPECT_TRUE(watched.existed) << "a name was reported before it existed";
        EXPECT_EQ(watched.gone, 1);
    }
}

TEST(WindowsDurableFile, MissingDirectoryIsRefusedAtStart) {
    TempDir dir;
    DurableFile file;
    EXPECT_EQ(file.start((dir / "none" / "out").wstring(), 0600, Commit::CreateNew), ENOENT);
    // A commit after a refused start must say Failed, and the listing then shows that neither call
    // made the missing directory or a file.
    EXPECT_EQ(file.commit().outcome, Outcome::Failed);
    EXPECT_TRUE(list_directory(dir.path()).empty());
}

TEST(WindowsDurableFile, FileDroppedWithoutCommitLeavesNothing) {
    TempDir dir;
    Watched watched;
    const TemporaryWatch watch = watched.watch();
    {
        DurableFile file;
        ASSERT_EQ(file.start((dir / "out").wstring(), 0600, Commit::CreateNew, &watch), 0);
        ASSERT_EQ(file.write(kOurs.data(), kOurs.size()), 0);
    }
    // Both the temporary and the target name must be absent. The counts of one made and one gone
    // prove that a temporary did exist and that its end was reported.
    EXPECT_TRUE(list_directory(dir.path()).empty());
    EXPECT_EQ(watched.made.size(), 1u);
    EXPECT_EQ(watched.gone, 1);
}

// Whether the file's access list lets the current user read and write it
// and nobody else in (LocalSystem reads every file anyway; Wine lists it on
// every file).
bool for_the_user_alone(const fs::path &path) {
    const dazorid32::detail::CurrentUser user;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The SID is checked first because the comparisons below need it. Throwing keeps a list that
    // cannot be read apart from one that grants the wrong access, which returns false.
    if (user.sid() == nullptr ||
        GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        throw std::runtime_error("the access list cannot be read");
    }
    bool user_may = false;
    bool others_may = dacl == nullptr;  // no list at all: everyone may
    // A list with no entries skips the loop and leaves both flags false, so the answer is false:
    // nobody is let in, not even the user.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        // Only this entry type is counted as a grant, and the check must come before the cast,
        // since other types may lay out their data differently.
        if (static_cast<const ACE_HEADER *>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        // The SID is stored inside the entry itself, beginning at SidStart, so the address of that
        // field is the SID.
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        const DWORD wanted = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        if (EqualSid(sid, user.sid())) {
            // Every bit of both masks is needed: an entry with FILE_GENERIC_READ alone gives
            // false.
            user_may = (allowed->Mask & wanted) == wanted;
        } else if (!IsWellKnownSid(sid, WinLocalSystemSid)) {
            others_may = true;
        }
    }
    // dacl points into this one allocation, so it is freed only after the loop has finished with
    // the entries.
    LocalFree(descriptor);
    return user_may && !others_may;
}

TEST(WindowsDurableFile, ModeForTheOwnerAloneGrantsTheUserAlone) {
    TempDir dir;
    // The order matters because both passes share one directory: CreateNew needs the name free,
    // and Replace then takes over the file which the first pass left.
    for (Commit commit : {Commit::CreateNew, Commit::Replace}) {
        const fs::path target = dir / "out";
        DurableFile file;
        ASSERT_EQ(file.start(target.wstring(), 0600, commit), 0);
        ASSERT_EQ(file.write(kOurs.data(), kOurs.size()), 0);
        ASSERT_EQ(file.commit().outcome, Outcome::Done);
        EXPECT_TRUE(for_the_user_alone(target))
            << (commit == Commit::CreateNew ? "new" : "replaced");
    }
}

}  // namespace
