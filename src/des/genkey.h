// SPDX-License-Identifier: Apache-2.0
// A triple-DES key as one line of text: the form DESede_genkey hands out and
// the tool reads back.
#ifndef DAZORID32_DES_GENKEY_H
#define DAZORID32_DES_GENKEY_H

#include <cstddef>

#include "des/keys.h"

namespace dazorid32::detail {

// 24 key bytes make 32 base64 characters without padding, plus the line feed.
inline constexpr std::size_t kKeyTextBytes = 33;

// key_text writes |block| at |text| as the 32 base64 characters of K1 K2 K3
// and a line feed: exactly kKeyTextBytes bytes, no NUL.
void key_text(const KeyBlock &block, char *text);

}  // namespace dazorid32::detail

#endif
