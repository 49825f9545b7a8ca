// SPDX-License-Identifier: Apache-2.0
// The twelve C exports: each converts between the C conventions of
// dazorid32.h and the core in dazorid32::detail, and does nothing else.
// Nothing is thrown across this boundary, and nothing is kept between calls.
#include "dazorid32.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include <openssl/crypto.h>

#include "common/wipe.h"
#include "des/cbc.h"
#include "des/genkey.h"
#include "des/keyfile.h"
#include "des/keys.h"
#include "digest/md5.h"
#include "rsa/rsa.h"

namespace detail = dazorid32::detail;
using detail::Wipe;

namespace {

// The name as the C runtime's fopen takes it: in the process's code page.
// Empty when the code page cannot convert it; no file has that name.
detail::NativePath native_name(const char *path) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return wide;
#else
    return path;
#endif
}

}  // namespace

extern "C" {

/* --- Single DES keys ---------------------------------------------------- */

DAZORID32_API int32_t des_random_key(DES_cblock *key) { return detail::random_key(*key) ? 1 : 0; }

DAZORID32_API int32_t des_set_key_checked(const_DES_cblock *key, DES_key_schedule *schedule) {
    return DES_set_key_checked(key, schedule);
}

/* --- Triple-DES key records --------------------------------------------- */

DAZORID32_API void DESede_get_key(const char *path, DESede_key_schedule *keys) {
    detail::KeyLoad load;  // all refused unless the core says otherwise
    try {
        load = detail::obtain_key_file(native_name(path), *keys).keys;
    } catch (...) {
        // Only memory for the name or the temporary's name can run out, and
        // nothing may leave a C call: the caller learns of it as of any key
        // that could not be obtained.
    }
    for (const int32_t code : load.code) {
        if (code != 0) std::printf("Key error %d\n", static_cast<int>(code));
    }
}

DAZORID32_API int32_t DESede_set_key(DESede_key_schedule *keys, const_DES_cblock *key1,
                                     const_DES_cblock *key2, const_DES_cblock *key3) {
    // Stops at the first refused key, so the fields behind it stay as they were.
    if (DES_set_key_checked(key1, &keys->K1) < 0) return 0;
    if (DES_set_key_checked(key2, &keys->K2) < 0) return 0;
    return DES_set_key_checked(key3, &keys->K3) < 0 ? 0 : 1;
}

/* --- Triple-DES buffers -------------------------------------------------- */

// Both directions start from a fresh all-zero chaining block, so every
// ciphertext decrypts on its own and equal plaintexts give equal ciphertexts.
// The record comes by value: this call's copy is wiped on the way out.

DAZORID32_API void DESede_encrypt(DESede_key_schedule keys, unsigned char *in, unsigned char *out,
                                  int32_t *len) {
    Wipe wipe_keys(keys);
    const int32_t length = *len;
    const int32_t padded = detail::padded_length(length);
    if (padded < 0) {
        *len = -1;
        return;
    }
    const int32_t whole = length - length % detail::kDesBlock;
    detail::pad_tail(in + whole, static_cast<std::size_t>(length - whole));
    *len = padded;
    DES_cblock chain = {0};
    detail::ede3_cbc_segment(keys, in, out, static_cast<std::size_t>(padded), chain, DES_ENCRYPT);
}

DAZORID32_API int32_t DESede_decrypt(DESede_key_schedule keys, const unsigned char *in,
                                     unsigned char *out, int32_t *len) {
    Wipe wipe_keys(keys);
    const int32_t length = *len;
    if (length <= 0 || length % detail::kDesBlock != 0) {
        *len = -1;
        return -1;
    }
    const std::size_t size = static_cast<std::size_t>(length);
    DES_cblock chain = {0};
    detail::ede3_cbc_segment(keys, in, out, size, chain, DES_DECRYPT);
    const int tail = detail::unpad_tail(out + length - detail::kDesBlock);
    if (tail < 0) {
        // The garbage plaintext is not handed out.
        if (in == out) {
            // In place, the garbage overwrote the caller's only copy of the
            // ciphertext. Encrypting it again under the same keys and zero
            // chaining block gives back exactly that ciphertext, so the right
            // keys can still decrypt it.
            DES_cblock again = {0};
            detail::ede3_cbc_segment(keys, out, out, size, again, DES_ENCRYPT);
        } else {
            OPENSSL_cleanse(out, size);
        }
        *len = -1;
        return -1;
    }
    *len = length - detail::kDesBlock + tail;
    return *len;
}

/* --- Key text ------------------------------------------------------------ */

DAZORID32_API void DESede_genkey(char *out) {
    detail::KeyBlock block;
    Wipe wipe_block(block);
    // A failed draw leaves bytes that may be predictable, and the call has no
    // result to warn with: the caller gets an empty string instead of a key
    // that only looks fresh.
    if (!detail::make_key_block(block)) {
        out[0] = '\0';
        return;
    }
    detail::key_text(block, out);
}

/* --- MD5 ----------------------------------------------------------------- */

DAZORID32_API void MD5Digest(const unsigned char *data, uint32_t len, unsigned char *digest) {
    detail::Md5 md5;
    md5.update(data, len);
    md5.final(*reinterpret_cast<unsigned char(*)[detail::kMd5Bytes]>(digest));
}

DAZORID32_API void MD5Print(const unsigned char *digest) {
    for (std::size_t i = 0; i < detail::kMd5Bytes; ++i) {
        std::printf("%02x", static_cast<unsigned>(digest[i]));
    }
}

/* --- Textbook RSA -------------------------------------------------------- */

DAZORID32_API int32_t RSA_gen_keys(BIGNUM *n, BIGNUM *d, BIGNUM *e) {
    return detail::rsa_gen_keys(n, d, e);
}

DAZORID32_API BIGNUM *RSA_encrypt(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n) {
    return detail::rsa_mod_exp(m, e, n);
}

// Decryption is the same exponentiation with (d, n): one function under two
// export names. Where the toolchain can alias a symbol both names share one
// address; elsewhere the second name forwards to the first.
#if defined(__GNUC__) && !defined(__APPLE__)
DAZORID32_API BIGNUM *RSA_decrypt(const BIGNUM *c, const BIGNUM *d, const BIGNUM *n)
    __attribute__((alias("RSA_encrypt")));
#else
DAZORID32_API BIGNUM *RSA_decrypt(const BIGNUM *c, const BIGNUM *d, const BIGNUM *n) {
    return detail::rsa_mod_exp(c, d, n);
}
#endif

}  // extern "C"
