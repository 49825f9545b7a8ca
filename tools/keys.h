// SPDX-License-Identifier: Apache-2.0
// Triple-DES keys from a key file or a key text, and the trust rules for
// every file of keys: keys that someone else could have chosen are refused,
// keys that someone else could read are named in a warning.
#ifndef DAZORID_TOOLS_KEYS_H
#define DAZORID_TOOLS_KEYS_H

#include <cstddef>
#include <string>

#include "dazorid32.h"
#include "des/genkey.h"
#include "des/keys.h"
#include "os/platform.h"

namespace dazorid {

// The characters of a key text, the line feed that ends it aside.
constexpr size_t kKeyTextChars = dazorid32::detail::kKeyTextBytes - 1;

// Keys is a triple-DES key record, and the raw keys it was made from (for
// the vector lanes, whose schedules are their own), wiped when it goes away.
struct Keys {
    DESede_key_schedule record;
    dazorid32::detail::KeyBlock block;
    Keys();
    ~Keys();
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
};

// What the keys of a key file are loaded for: the message about a missing
// file says what to do then.
enum class KeyUse {
    Encrypt,  // a new key file is made on request only (make_key_file)
    Decrypt,  // fresh keys could not decrypt anything
};

// load_key_file fills |keys| from the key file |path|. The file is opened
// once and judged by check_trust on that open file, and the keys come from
// the same open file, so a file put at the name meanwhile is judged too. A
// missing file is never made here: a mistyped name must not decide which
// keys protect the data. Fails with a message naming the file when it is
// missing or refused or any key is.
void load_key_file(const std::string &path, Keys &keys, KeyUse use);

// make_key_file makes the key file |path| with fresh keys, made whole or not
// at all, owner-only and flushed, and says so on standard error. It never
// replaces a file, also not one that another caller made meanwhile.
void make_key_file(const std::string &path);

// load_key_text fills |keys| from a file holding one key text line as
// DESede_genkey makes it ("-": standard input; a terminal is asked for the
// line without echo).
void load_key_text(const std::string &path, Keys &keys);

// check_trust judges a file of secret keys. It refuses keys that someone
// else controls: a file that belongs to someone other than the caller or
// root, that others may change (every user, or a named user or group of its
// ACL), a file of /proc or /sys, and root's file that every user may read.
// It warns about a file that its group may change, and about one that
// others may read, naming them. |name| says what the file is in messages
// ("key file 'k'").
void check_trust(const std::string &name, const platform::Info &info);
// The two halves of check_trust, for a file whose content tells whether it
// holds secrets (an RSA key with or without d): who may change it, judged
// before the content is looked at, and who may read it.
void check_who_may_change(const std::string &name, const platform::Info &info);
void check_who_may_read(const std::string &name, const platform::Info &info);

}  // namespace dazorid

#endif
