// SPDX-License-Identifier: Apache-2.0
// A fresh triple-DES key handed out as one line of base64 text.
#include "dazorid32.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "common/wipe.h"
#include "text/base64.h"

using dazorid32::detail::Wipe;

namespace {

// 24 key bytes make 32 characters without padding, plus the line feed.
constexpr int32_t kKeyText = 33;

}  // namespace

extern "C" {

DAZORID32_API void DESede_genkey(char *out) {
    DES_cblock keys[3];
    Wipe wipe_keys(keys);
    for (DES_cblock &key : keys) {
        // A failed draw leaves bytes that may be predictable, and the call has
        // no result to warn with: the caller gets an empty string instead of a
        // key that only looks fresh.
        if (des_random_key(&key) != 1) {
            out[0] = '\0';
            return;
        }
    }
    char *text = nullptr;
    const int32_t length = dazorid32::detail::base64_encode(
        reinterpret_cast<const unsigned char *>(&keys), static_cast<int32_t>(sizeof keys),
        &text);
    if (length == kKeyText) {
        std::memcpy(out, text, kKeyText);
    } else {
        out[0] = '\0';
    }
    if (text != nullptr) {
        // The text is the key in another form.
        OPENSSL_cleanse(text, std::strlen(text));
        std::free(text);
    }
}

}  // extern "C"
