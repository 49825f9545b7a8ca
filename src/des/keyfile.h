// SPDX-License-Identifier: Apache-2.0
// The key file: 24 raw bytes, K1 K2 K3, created once with fresh keys and never
// rewritten afterwards. Both faces use it: DESede_get_key, which reports only
// "Key error" lines, and the tool, which judges the file it opened before it
// reads keys from it.
#ifndef DAZORID32_DES_KEYFILE_H
#define DAZORID32_DES_KEYFILE_H

#include <cstddef>

#include "des/keys.h"
#include "fs/durable.h"
#include "fs/native.h"

namespace dazorid32::detail {

// What happened to the key file, whole; the keys themselves have their own
// codes in KeyLoad.
enum class KeyFileState {
    Read,                 // an existing file supplied 24 bytes
    Created,              // this call made the file with fresh keys
    Taken,                // another caller made it meanwhile; its keys were read
    Missing,              // no file has the name, and none was to be made
    NotRegular,           // a directory, FIFO, device or socket has the name
    Short,                // the file holds fewer than 24 bytes (|bytes|)
    Unreadable,           // opening or reading it failed (|error|)
    NotCreated,           // the name was free, but no file could be made (|error|)
    DirectoryNotFlushed,  // made with fresh keys, but the directory flush
                          // failed (|error|): the file stays, yet it may not
                          // survive a crash, so its keys are not loaded
    RandomFailed,         // the random source gave no keys; no file was made
};

struct KeyFileResult {
    KeyFileState state = KeyFileState::Missing;
    int error = 0;          // errno value where the system gave one
    std::size_t bytes = 0;  // bytes read, for Short
    KeyLoad keys;           // per key, when a block was read or made
};

// open_key_file opens |path| for reading as a key file is read: without
// waiting for a FIFO's writer, never as a controlling terminal, not
// inherited by programs started meanwhile. kNoHandle on failure, with
// |error| (ENOENT: nothing has the name, so it is free to be created).
NativeHandle open_key_file(const NativePath &path, int &error);
void close_key_file(NativeHandle file);

// read_key_block reads the key block from |file|, which the caller opened
// (and may have judged): Read, Short, NotRegular or Unreadable. Bytes the
// file does not supply stay zero, and zero bytes never pass the parity check;
// after a failed read the whole block is zero. |keys| is left for the caller.
KeyFileResult read_key_block(NativeHandle file, KeyBlock &block);

// create_key_file makes the file at |path| with fresh keys in |block|,
// owner-only, through DurableFile's CreateNew: Created, DirectoryNotFlushed,
// NotCreated, RandomFailed, or Taken when another file has the name (the
// caller opens the winner). |block| holds the keys for Created only; it is
// zero otherwise. |keys| is left for the caller.
KeyFileResult create_key_file(const NativePath &path, KeyBlock &block,
                              const TemporaryWatch *watch = nullptr);

// obtain_key_file is DESede_get_key without its printing: reads the file at
// |path|, or creates it when the name is free, and then reads the name again
// if another caller took it or the creation failed (a competitor's file may
// have appeared meanwhile, as when one caller's file system was full a
// moment before); loads what it got into |keys|. Keys are loaded for Read,
// Short, Created and Taken (a key that a short file lacks is refused with
// -1); in every other state |keys| is left as it was and every code is -1.
KeyFileResult obtain_key_file(const NativePath &path, DESede_key_schedule &keys);

}  // namespace dazorid32::detail

#endif
