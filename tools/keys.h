// SPDX-License-Identifier: Apache-2.0
// Triple-DES keys from a key file or a key text, with a message that says
// which key was refused and why.
#ifndef DAZORID_TOOLS_KEYS_H
#define DAZORID_TOOLS_KEYS_H

#include <string>

#include "dazorid32.h"

namespace dazorid {

constexpr size_t kKeyFileBytes = 24;
constexpr size_t kKeyTextChars = 32;

// Keys is a triple-DES key record that is wiped when it goes away.
struct Keys {
    DESede_key_schedule record;
    Keys();
    ~Keys();
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
};

// load_key_file fills |keys| from the key file |path| with DESede_get_key,
// which creates the file when it is missing and |may_create| allows that.
// Fails with a message naming the file when any key is refused.
void load_key_file(const std::string &path, Keys &keys, bool may_create);

// read_key_file fills |keys| from the key file |path|, which must exist: its
// 24 bytes are read once and loaded with DESede_set_key, so that no key
// file is ever created, also not when the file goes away meanwhile.
void read_key_file(const std::string &path, Keys &keys);

// load_key_text fills |keys| from a file holding one key text line as
// DESede_genkey makes it.
void load_key_text(const std::string &path, Keys &keys);

// Both loaders refuse keys that another user controls: a file owned by
// someone other than the caller or root, or one that others may write.
// Keys that others may read, or that the group may write, get a warning.

// Names the refused keys of a 24-byte |block| ("key 2: a byte lacks odd
// parity"), or returns an empty text when all three pass.
std::string refused_keys(const unsigned char *block);

}  // namespace dazorid

#endif
