// SPDX-License-Identifier: Apache-2.0
// The key file: 24 raw bytes, K1 K2 K3, created once with fresh keys and never
// rewritten afterwards.
//
// Creation must not lose keys that another caller already uses: the platform
// layer (keyfile_io.h) makes the file appear only whole, and only once. A
// caller that loses the race loads the winner's keys instead of its own.
#include "dazorid32.h"

#include <cstdio>
#include <cstring>

#include "common/wipe.h"
#include "des/keyfile_io.h"

using dazorid32::detail::KeyBlock;
using dazorid32::detail::KeyFileCreate;
using dazorid32::detail::KeyFileRead;
using dazorid32::detail::Wipe;

namespace {

// Bytes a short or unreadable file does not supply stay zero, and zero bytes
// never pass the parity check, so such keys are reported rather than guessed.
KeyFileRead read_keys(const char *path, KeyBlock &block) {
    std::memset(&block, 0, sizeof block);
    return dazorid32::detail::read_key_file(path, block);
}

bool make_keys(KeyBlock &block) {
    for (DES_cblock &key : block.key) {
        if (des_random_key(&key) != 1) {
            return false;
        }
    }
    return true;
}

// Fills |block| with the keys stored under |path|, creating the file first
// when the name is free. Keys that cannot be obtained are left zero.
void obtain_keys(const char *path, KeyBlock &block) {
    if (read_keys(path, block) != KeyFileRead::Missing) {
        return;
    }
    if (!make_keys(block)) {
        std::memset(&block, 0, sizeof block);
        return;
    }
    switch (dazorid32::detail::create_key_file(path, block)) {
    case KeyFileCreate::Created:
        return;
    case KeyFileCreate::Taken:
        read_keys(path, block);
        return;
    case KeyFileCreate::Failed:
        // Keys that no file keeps would encrypt data nobody can decrypt later.
        std::memset(&block, 0, sizeof block);
        return;
    }
}

}  // namespace

extern "C" {

DAZORID32_API void DESede_get_key(const char *path, DESede_key_schedule *keys) {
    KeyBlock block;
    Wipe wipe_block(block);
    obtain_keys(path, block);
    DES_key_schedule *fields[3] = {&keys->K1, &keys->K2, &keys->K3};
    for (int i = 0; i < 3; ++i) {
        const int32_t result = des_set_key_checked(&block.key[i], fields[i]);
        if (result != 0) {
            std::printf("Key error %d\n", result);
        }
    }
}

}  // extern "C"
