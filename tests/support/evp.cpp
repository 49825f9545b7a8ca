// SPDX-License-Identifier: Apache-2.0
#include "evp.h"

#include <climits>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace dazorid32::test {

// Wraps OpenSSL's one-shot use of DES-EDE3-CBC, base64 and MD5, and builds the digit padding by
// hand. Each wrapper sizes its output for the worst case, lets OpenSSL fill it and trims it to the
// length reported. The Bytes overload of the cipher checks key and vector lengths before passing
// on bare pointers.
Bytes evp_des_ede3_cbc(const unsigned char *key24, const unsigned char *data, size_t size,
                       bool encrypt, const unsigned char *iv) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const unsigned char zero[8] = {0};
    // Keeps size + 8, the buffer length below, within an int as well.
    if (size > INT_MAX - 8) throw std::invalid_argument("EVP takes at most INT_MAX bytes");
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key24, iv != nullptr ? iv : zero,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        throw std::runtime_error("EVP DES-EDE3-CBC setup failed");
    }
    Bytes out(size + 8);
    int n = 0, tail = 0;
    // With padding off, the final call fails if a partial block is left, so 12 bytes of input
    // throw.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throw std::runtime_error("EVP DES-EDE3-CBC failed");
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

Bytes evp_des_ede3_cbc(const Bytes &key24, const Bytes &data, bool encrypt, const Bytes &iv) {
    if (key24.size() != 24) throw std::invalid_argument("a DES-EDE3 key is 24 bytes");
    if (!iv.empty() && iv.size() != 8) throw std::invalid_argument("a DES vector is 8 bytes");
    return evp_des_ede3_cbc(key24.data(), data.data(), data.size(), encrypt,
                            iv.empty() ? nullptr : iv.data());
}

Bytes digit_padded(Bytes plain) {
    // Between 1 and 8: 5 bytes gain "333", while 16 bytes gain a whole block of '8'.
    const size_t pad = 8 - plain.size() % 8;
    plain.insert(plain.end(), pad, static_cast<unsigned char>('0' + pad));
    return plain;
}

std::string evp_encode_block(const unsigned char *data, size_t size) {
    if (size > INT_MAX / 4 * 3) throw std::invalid_argument("EVP_EncodeBlock takes an int");
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), data,
                                  static_cast<int>(size));
    if (n < 0) throw std::runtime_error("EVP_EncodeBlock failed");
    text.resize(static_cast<size_t>(n));
    return text;
}

Bytes evp_md5(const unsigned char *data, size_t size) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int written = 0;
    if (EVP_Digest(data, size, digest.data(), &written, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    digest.resize(written);
    return digest;
}

}  // namespace dazorid32::test
