// SPDX-License-Identifier: Apache-2.0
// What the key file policy needs from the platform: read the stored bytes,
// and put a new file in place only whole and only while the name is free.
#ifndef DAZORID32_DES_KEYFILE_IO_H
#define DAZORID32_DES_KEYFILE_IO_H

#include <cstddef>

#include <openssl/des.h>

namespace dazorid32::detail {

inline constexpr std::size_t kKeyFileBytes = 24;

struct KeyBlock {
    DES_cblock key[3];
};
static_assert(sizeof(KeyBlock) == kKeyFileBytes);

enum class KeyFileRead { Read, Missing, Unreadable };

// Reads up to the first 24 bytes of the file at |path| into |block|. Bytes
// the file does not supply are left as they were, so the caller decides what
// stands in their place. Missing means the name is free to be created.
KeyFileRead read_key_file(const char *path, KeyBlock &block);

enum class KeyFileCreate { Created, Taken, Failed };

// Stores |block| under |path| unless the name is taken. Taken means another
// file already holds the name (it was left alone); Failed leaves no file.
KeyFileCreate create_key_file(const char *path, const KeyBlock &block);

}  // namespace dazorid32::detail

#endif
