// SPDX-License-Identifier: Apache-2.0
// OpenSSL's EVP routines computing what the library computes: the independent
// oracles of the tests and the fuzz targets. Each throws when OpenSSL fails.
#ifndef DAZORID32_TESTS_SUPPORT_EVP_H
#define DAZORID32_TESTS_SUPPORT_EVP_H

#include <cstddef>
#include <string>

#include "bytes.h"

namespace dazorid32::test {

// DES-EDE3-CBC with padding off of |size| bytes (a whole number of blocks)
// under the 24-byte key K1||K2||K3 and the 8 bytes at |iv|, all zero when
// |iv| is null.
Bytes evp_des_ede3_cbc(const unsigned char *key24, const unsigned char *data, size_t size,
                       bool encrypt, const unsigned char *iv = nullptr);
// As above; |iv| is empty or 8 bytes.
Bytes evp_des_ede3_cbc(const Bytes &key24, const Bytes &data, bool encrypt, const Bytes &iv = {});

// |plain| followed by the digit padding, written from the format's rule (p =
// 8 - size % 8 bytes of the digit p): what the library encrypts, for the EVP
// cipher above to encrypt as well.
Bytes digit_padded(Bytes plain);

// EVP_EncodeBlock: base64 in one piece, without line feeds.
std::string evp_encode_block(const unsigned char *data, size_t size);
inline std::string evp_encode_block(const Bytes &data) {
    return evp_encode_block(data.data(), data.size());
}

Bytes evp_md5(const unsigned char *data, size_t size);
inline Bytes evp_md5(const Bytes &data) { return evp_md5(data.data(), data.size()); }

}  // namespace dazorid32::test

#endif
