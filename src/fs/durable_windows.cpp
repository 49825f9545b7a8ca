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

#include <openssl/rand.h>

#include "fs/windows_system.h"

namespace dazorid32::detail {

namespace {

// A hidden name beside the target, from the random source, so that no other
// program can guess it ahead of time.
int hidden_name(const NativePath &directory, NativePath &name) {
    static constexpr wchar_t kLetters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1) return EIO;
    name = directory;
    for (const char *c = kTemporaryPrefix; *c != '\0'; ++c) name += static_cast<wchar_t>(*c);
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters / sizeof *kLetters - 1)];
    return 0;
}

bool taken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

struct DurableFile::State {
    Commit commit = Commit::CreateNew;
    const TemporaryWatch *watch = nullptr;
    NativePath target;
    NativePath temporary;  // the whole name of the hidden file while it has one
    HANDLE file = INVALID_HANDLE_VALUE;
    int write_error = 0;
    bool finished = false;

    ~State() {
        close_file();
        remove_temporary();
    }

    bool close_file() {
        if (file == INVALID_HANDLE_VALUE) return true;
        const bool closed = CloseHandle(file) != 0;
        file = INVALID_HANDLE_VALUE;
        return closed;
    }

    void made() const {
        if (watch != nullptr && watch->made != nullptr) {
            watch->made(watch->context, kNoHandle, temporary.c_str());
        }
    }
    void gone() const {
        if (watch != nullptr && watch->gone != nullptr) watch->gone(watch->context);
    }

    void remove_temporary() {
        if (temporary.empty()) return;
        DeleteFileW(temporary.c_str());
        temporary.clear();
        gone();
    }

    DurableResult refused(Outcome outcome, int error) {
        close_file();
        remove_temporary();
        return DurableResult{outcome, outcome == Outcome::Taken ? 0 : error};
    }
};

DurableFile::~DurableFile() { delete state_; }

DurableFile::DurableFile(DurableFile &&other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

DurableFile &DurableFile::operator=(DurableFile &&other) noexcept {
    if (this != &other) {
        delete state_;
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

int DurableFile::start(const NativePath &target, unsigned mode, Commit commit,
                       const TemporaryWatch *watch, unsigned ways) {
    delete std::exchange(state_, nullptr);
    static_cast<void>(ways);
    if (target.empty()) return ENOENT;
    const std::size_t leaf = target.find_last_of(L"\\/:");
    if (leaf == target.size() - 1) return EISDIR;
    const NativePath directory = leaf == NativePath::npos ? NativePath() : target.substr(0, leaf + 1);
    // Access for the owner alone becomes an ACL for the owner alone;
    // anything wider leaves the directory's inherited ACL in place.
    OwnerOnly owner_only;
    SECURITY_ATTRIBUTES *security = nullptr;
    if ((mode & 077u) == 0) {
        security = owner_only.attributes();
        if (security == nullptr) return EACCES;
    }
    auto *state = new State;
    state->commit = commit;
    state->watch = watch;
    state->target = target;
    for (int attempt = 0;; ++attempt) {
        NativePath name;
        if (const int error = hidden_name(directory, name)) {
            delete state;
            return error;
        }
        state->file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (state->file != INVALID_HANDLE_VALUE) {
            state->temporary = std::move(name);
            state->made();
            break;
        }
        const DWORD error = GetLastError();
        if (!taken(error) || attempt == 100) {
            delete state;
            return errno_of(error);
        }
    }
    state_ = state;
    return 0;
}

int DurableFile::write(const void *data, std::size_t size) {
    if (state_ == nullptr || state_->finished) return EBADF;
    if (state_->write_error != 0) return state_->write_error;
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(state_->file, bytes, chunk, &put, nullptr)) {
            state_->write_error = errno_of(GetLastError());
            return state_->write_error;
        }
        if (put == 0) {
            state_->write_error = ENOSPC;
            return state_->write_error;
        }
        bytes += put;
        size -= put;
    }
    return 0;
}

DurableResult DurableFile::commit() {
    if (state_ == nullptr || state_->finished) return DurableResult{Outcome::Failed, EBADF};
    State &s = *state_;
    s.finished = true;
    if (s.write_error != 0) return s.refused(Outcome::Failed, s.write_error);
    if (!FlushFileBuffers(s.file)) return s.refused(Outcome::Failed, errno_of(GetLastError()));
    if (!s.close_file()) return s.refused(Outcome::Failed, errno_of(GetLastError()));
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (s.commit == Commit::Replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(s.temporary.c_str(), s.target.c_str(), flags)) {
        const DWORD error = GetLastError();
        if (s.commit == Commit::CreateNew && taken(error)) return s.refused(Outcome::Taken, 0);
        return s.refused(Outcome::Failed, errno_of(error));
    }
    s.temporary.clear();
    s.gone();
    return DurableResult{Outcome::Done, 0};
}

}  // namespace dazorid32::detail
