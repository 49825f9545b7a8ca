// SPDX-License-Identifier: Apache-2.0
// Each system's part of DurableFile, as the shared part (durable.cpp) calls
// it: durable_posix.cpp and durable_windows.cpp define these.
#ifndef DAZORID32_FS_DURABLE_SYSTEM_H
#define DAZORID32_FS_DURABLE_SYSTEM_H

#include <cstddef>
#include <memory>

#include "fs/durable.h"
#include "fs/names.h"
#include "fs/native.h"

namespace dazorid32::detail {

// What DurableFile::start was asked, with the target taken apart (the leaf
// is never empty).
struct DurableStart {
    const NativePath &target;
    NameParts<native_char> parts;
    unsigned mode;
    Commit commit;
    const TemporaryWatch *watch;
    unsigned ways;
};

using DurableState = std::unique_ptr<DurableFile::State, DurableFile::StateDeleter>;

// start_file opens the target's directory and makes the new file there;
// 0 or an errno value, with |state| empty on failure.
int start_file(const DurableStart &start, DurableState &state);
// write_file appends all |size| bytes; 0 or an errno value.
int write_file(DurableFile::State &state, const unsigned char *bytes, std::size_t size);
// commit_file flushes the file and gives it its name.
DurableResult commit_file(DurableFile::State &state);
// abandon_file gives up on the file after a failed write: its temporary
// name goes, and the result is Failed with |error|.
DurableResult abandon_file(DurableFile::State &state, int error);

}  // namespace dazorid32::detail

#endif
