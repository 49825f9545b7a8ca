// SPDX-License-Identifier: Apache-2.0
// The key file: 24 raw bytes, K1 K2 K3, created once with fresh keys and never
// rewritten afterwards.
//
// Creation must not lose keys that another caller already uses: DurableFile
// makes the file appear only whole, only while the name is free, and only
// once it is on disk. A caller that loses the race loads the winner's keys
// instead of its own. How a file is opened and read differs by system
// (keyfile_posix.cpp, keyfile_windows.cpp); this policy does not.
#include "des/keyfile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/wipe.h"
#include "fs/durable.h"

namespace dazorid32::detail {

namespace {

// Reads the file at |path|: Missing when nothing has the name.
KeyFileResult read_key_file(const NativePath &path, KeyBlock &block) {
    std::memset(&block, 0, sizeof block);
    KeyFileResult result;
    int error = 0;
    const NativeHandle file = open_key_file(path, error);
    if (file == kNoHandle) {
        result.state = error == ENOENT ? KeyFileState::Missing : KeyFileState::Unreadable;
        result.error = error == ENOENT ? 0 : error;
        return result;
    }
    result = read_key_block(file, block);
    close_key_file(file);
    return result;
}

bool loads_keys(KeyFileState state) {
    return state == KeyFileState::Read || state == KeyFileState::Short ||
           state == KeyFileState::Created || state == KeyFileState::Taken;
}

}  // namespace

KeyFileResult create_key_file(const NativePath &path, KeyBlock &block,
                              const TemporaryWatch *watch) {
    KeyFileResult result;
    // Keys that no file keeps would encrypt data nobody can decrypt later, so
    // without all three there is no file and no key.
    if (!make_key_block(block)) {
        std::memset(&block, 0, sizeof block);
        result.state = KeyFileState::RandomFailed;
        return result;
    }
    DurableFile file;
    int error = file.start(path, 0600, Commit::CreateNew, watch);
    if (error == 0) error = file.write(&block, sizeof block);
    DurableResult made{Outcome::Failed, error, {}};
    if (error == 0) made = file.commit();
    switch (made.outcome) {
    case Outcome::Done:
        result.state = KeyFileState::Created;
        result.bytes = sizeof block;
        return result;
    case Outcome::Taken: result.state = KeyFileState::Taken; break;
    case Outcome::Failed: result.state = KeyFileState::NotCreated; break;
    case Outcome::NotFlushed:
    case Outcome::Leftover:
        // The file stays: another caller may have loaded its keys already,
        // and removing it would let the next call make different ones. A
        // copy of the keys under a temporary name counts as a failure too:
        // the caller hears the error, and the keys are not loaded.
        result.state = KeyFileState::DirectoryNotFlushed;
        break;
    }
    result.error = made.error;
    std::memset(&block, 0, sizeof block);
    return result;
}

KeyFileResult obtain_key_file(const NativePath &path, DESede_key_schedule &keys) {
    KeyBlock block;
    const Wipe wipe_block(block);
    KeyFileResult result;
    // A second round only when a competitor's file vanished between its
    // taking the name and this call reading it (its own creation failed).
    for (int round = 0; round < 2; ++round) {
        result = read_key_file(path, block);
        if (result.state != KeyFileState::Missing) break;
        result = create_key_file(path, block);
        if (result.state != KeyFileState::Taken && result.state != KeyFileState::NotCreated) {
            break;
        }
        // Whatever holds the name now is the key file; a failed creation may
        // have met a full disk that another caller's file got onto first.
        const KeyFileResult again = read_key_file(path, block);
        if (again.state == KeyFileState::Missing) {
            if (result.state == KeyFileState::NotCreated) break;
            continue;
        }
        result = again;
        if (result.state == KeyFileState::Read) result.state = KeyFileState::Taken;
        break;
    }
    if (loads_keys(result.state)) result.keys = load_key_block(block, keys);
    return result;
}

}  // namespace dazorid32::detail
