// SPDX-License-Identifier: Apache-2.0
// DurableFile on Windows.
//
// The bytes go to a hidden file of our own beside the target, created with
// CREATE_NEW, flushed (FlushFileBuffers) and closed; MoveFileExW with
// MOVEFILE_WRITE_THROUGH then gives it the target's name, refusing a taken
// name for CreateNew and replacing for Replace. A move within a volume is
// one step of the file system, so the target is never seen half written, and
// write-through returns only once the move is on disk. Windows has no way to
// flush a directory: the write-through move is what puts the name there, as
// durable as the file system makes it. The move keeps the file's DACL.
#include "fs/durable.h"

#include <cerrno>
#include <string>
#include <utility>

#include <windows.h>

#include "fs/durable_system.h"
#include "fs/names.h"
#include "fs/windows_system.h"

namespace dazorid32::detail {

namespace {

bool taken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

struct DurableFile::State {
    Commit commit = Commit::CreateNew;
    const TemporaryWatch *watch = nullptr;
    NativePath target;
    NativePath ours;      // the whole name of the hidden file while it has one
    NativePath leftover;  // the whole name of one that could not be removed
    int leftover_error = 0;
    HANDLE file = INVALID_HANDLE_VALUE;

    ~State() {
        close_file();
        forget(Forget::Remove);
    }

    bool close_file() {
        if (file == INVALID_HANDLE_VALUE) return true;
        const bool closed = CloseHandle(file) != 0;
        file = INVALID_HANDLE_VALUE;
        return closed;
    }

    void made() const {
        if (watch != nullptr && watch->made != nullptr) {
            watch->made(watch->context, kNoHandle, ours.c_str());
        }
    }

    enum class Forget { Remove, Keep };
    // The one way the hidden name ends: removed (Remove) or moved into place
    // (Keep); the watch hears of it either way, and a removal that fails is
    // kept as the leftover, for the caller to report.
    void forget(Forget how) {
        if (ours.empty()) return;
        if (how == Forget::Remove && !DeleteFileW(ours.c_str())) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) {
                leftover = ours;
                leftover_error = errno_of(error);
            }
        }
        ours.clear();
        if (watch != nullptr && watch->gone != nullptr) watch->gone(watch->context);
    }

    DurableResult refused(Outcome outcome, int error) {
        close_file();
        forget(Forget::Remove);
        return with_leftover(DurableResult{outcome, outcome == Outcome::Taken ? 0 : error, {}});
    }

    DurableResult with_leftover(DurableResult result) const {
        if (leftover.empty()) return result;
        result.leftover = leftover;
        if (result.outcome == Outcome::Done) result = {Outcome::Leftover, leftover_error, leftover};
        return result;
    }
};

void DurableFile::StateDeleter::operator()(State *state) const noexcept { delete state; }

int start_file(const DurableStart &start, DurableState &made) {
    // The hidden file goes beside the target, spelled as the target's
    // directory is spelled in it.
    const NativePath beside = start.target.substr(0, start.target.size() - start.parts.leaf.size());
    // Access for the owner alone becomes an ACL for the owner alone;
    // anything wider leaves the directory's inherited ACL in place.
    OwnerOnly owner_only;
    SECURITY_ATTRIBUTES *security = nullptr;
    if ((start.mode & 077u) == 0) {
        security = owner_only.attributes();
        if (security == nullptr) return EACCES;
    }
    DurableState state(new DurableFile::State);
    state->commit = start.commit;
    state->watch = start.watch;
    state->target = start.target;
    for (int attempt = 0;; ++attempt) {
        NativePath name;
        if (const int error = temporary_name(name)) return error;
        name = beside + name;
        state->file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (state->file != INVALID_HANDLE_VALUE) {
            state->ours = std::move(name);
            state->made();
            break;
        }
        const DWORD error = GetLastError();
        if (!taken(error) || attempt == 100) return errno_of(error);
    }
    made = std::move(state);
    return 0;
}

int write_file(DurableFile::State &state, const unsigned char *bytes, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(state.file, bytes, chunk, &put, nullptr)) return errno_of(GetLastError());
        if (put == 0) return ENOSPC;
        bytes += put;
        size -= put;
    }
    return 0;
}

DurableResult abandon_file(DurableFile::State &state, int error) {
    return state.refused(Outcome::Failed, error);
}

DurableResult commit_file(DurableFile::State &state) {
    if (!FlushFileBuffers(state.file))
        return state.refused(Outcome::Failed, errno_of(GetLastError()));
    if (!state.close_file()) return state.refused(Outcome::Failed, errno_of(GetLastError()));
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (state.commit == Commit::Replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(state.ours.c_str(), state.target.c_str(), flags)) {
        const DWORD error = GetLastError();
        if (state.commit == Commit::CreateNew && taken(error))
            return state.refused(Outcome::Taken, 0);
        return state.refused(Outcome::Failed, errno_of(error));
    }
    state.forget(DurableFile::State::Forget::Keep);
    return DurableResult{Outcome::Done, 0, {}};
}

}  // namespace dazorid32::detail
