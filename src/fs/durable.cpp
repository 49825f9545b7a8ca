// SPDX-License-Identifier: Apache-2.0
// What DurableFile does alike on every system: the checks of the name, the
// order of the calls and the rule that a failed write fails the commit.
// How a system makes, names and removes the file is its own file's part
// (durable_system.h).
#include "fs/durable.h"

#include <cerrno>
#include <utility>

#include "fs/durable_system.h"
#include "fs/names.h"

namespace dazorid32::detail {

int DurableFile::start(const NativePath &target, unsigned mode, Commit commit,
                       const TemporaryWatch *watch, unsigned ways) {
    state_.reset();
    write_error_ = 0;
    finished_ = false;
    if (target.empty()) return ENOENT;
    NameParts<native_char> parts = split_name(target);
    if (parts.leaf.empty()) return EISDIR;
    if (commit == Commit::CreateNew && (ways & kWaysAll) == 0) return EINVAL;
    return start_file(DurableStart{target, std::move(parts), mode, commit, watch, ways}, state_);
}

int DurableFile::write(const void *data, std::size_t size) {
    if (!state_ || finished_) return EBADF;
    // The bytes after a hole are no use: the commit fails with the first
    // error, and no later write clears it.
    if (write_error_ != 0) return write_error_;
    write_error_ = write_file(*state_, static_cast<const unsigned char *>(data), size);
    return write_error_;
}

DurableResult DurableFile::commit() {
    if (!state_ || finished_) return DurableResult{Outcome::Failed, EBADF, {}};
    finished_ = true;
    DurableResult result =
        write_error_ != 0 ? abandon_file(*state_, write_error_) : commit_file(*state_);
    state_.reset();
    return result;
}

}  // namespace dazorid32::detail
