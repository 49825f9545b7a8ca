// SPDX-License-Identifier: Apache-2.0
// Triple-DES CBC over caller buffers with the digit padding: p bytes of the
// ASCII digit p, 1 <= p <= 8, so every ciphertext is one to eight bytes longer
// than its plaintext and a whole number of blocks.
#include "dazorid32.h"

#include <cstring>

#include <openssl/crypto.h>

#include "common/wipe.h"
#include "des/padding.h"

using dazorid32::detail::padded_length;
using dazorid32::detail::Wipe;

namespace {

constexpr int32_t kBlock = dazorid32::detail::kDesBlock;

// Both directions start from a fresh all-zero vector, so every ciphertext
// decrypts on its own and equal plaintexts give equal ciphertexts.
void ede3_cbc(DESede_key_schedule &keys, const unsigned char *in,
              unsigned char *out, int32_t length, int direction) {
    DES_cblock iv = {0};
    DES_ede3_cbc_encrypt(in, out, length, &keys.K1, &keys.K2, &keys.K3, &iv,
                         direction);
}

}  // namespace

extern "C" {

DAZORID32_API void DESede_encrypt(DESede_key_schedule keys, unsigned char *in,
                                  unsigned char *out, int32_t *len) {
    Wipe wipe_keys(keys);
    const int32_t length = *len;
    const int32_t padded = padded_length(length);
    if (padded < 0) {
        *len = -1;
        return;
    }
    const int32_t pad = padded - length;
    std::memset(in + length, '0' + pad, static_cast<size_t>(pad));
    *len = padded;
    ede3_cbc(keys, in, out, padded, DES_ENCRYPT);
}

DAZORID32_API int32_t DESede_decrypt(DESede_key_schedule keys,
                                     const unsigned char *in,
                                     unsigned char *out, int32_t *len) {
    Wipe wipe_keys(keys);
    const int32_t length = *len;
    if (length <= 0 || length % kBlock != 0) {
        *len = -1;
        return -1;
    }
    ede3_cbc(keys, in, out, length, DES_DECRYPT);
    // Only the last byte carries the pad count. A byte outside '1'..'8' means
    // wrong keys or damaged data: the garbage plaintext is not handed out.
    const int pad = out[length - 1] - '0';
    if (pad < 1 || pad > kBlock) {
        if (in == out) {
            // In place, the garbage overwrote the caller's only copy of the
            // ciphertext. Encrypting it again under the same keys and zero
            // vector gives back exactly that ciphertext, so the right keys
            // can still decrypt it.
            ede3_cbc(keys, out, out, length, DES_ENCRYPT);
        } else {
            OPENSSL_cleanse(out, static_cast<size_t>(length));
        }
        *len = -1;
        return -1;
    }
    std::memset(out + length - pad, 0, static_cast<size_t>(pad));
    *len = length - pad;
    return length - pad;
}

}  // extern "C"
