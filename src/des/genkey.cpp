// SPDX-License-Identifier: Apache-2.0
// A triple-DES key as one line of base64 text.
#include "des/genkey.h"

#include "text/base64.h"

namespace dazorid32::detail {

void key_text(const KeyBlock &block, char *text) {
    // Written straight into the caller's buffer: the key in this form never
    // lands in memory that would have to be wiped and freed.
    static_assert(base64_length(kKeyBlockBytes) == kKeyTextBytes);
    base64_into(reinterpret_cast<const unsigned char *>(&block), kKeyBlockBytes, text);
}

}  // namespace dazorid32::detail
