// Helpers shared by the fuzz targets: reading fields off the fuzzer's input,
// OpenSSL oracles, and a check that turns a wrong result into a crash the
// fuzzer keeps as a reproducer.
#ifndef DAZORID32_FUZZ_SUPPORT_H
#define DAZORID32_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "dazorid32.h"

namespace dazorid32::fuzz {

using Bytes = std::vector<unsigned char>;

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::dazorid32::fuzz::fail(#condition, __FILE__, __LINE__))

// Input consumed from the front, field by field.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_; }
    const uint8_t *rest() const { return data_; }
    bool take(void *into, size_t count) {
        if (count > size_) return false;
        std::memcpy(into, data_, count);
        data_ += count;
        size_ -= count;
        return true;
    }
    // Up to |count| bytes, fewer when the input runs out.
    Bytes take_up_to(size_t count) {
        const size_t n = count < size_ ? count : size_;
        Bytes bytes(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return bytes;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

// The record for the 24 bytes at |key24|, or false when DESede_set_key
// refuses them. A random byte has odd parity only half the time, so three
// raw keys would pass once in 2^24 inputs and the fuzzer would spend nearly
// all of its time on refusals: the parity is set first, and only the weak
// keys are still refused. |key24| receives the keys as loaded.
inline bool load_keys(unsigned char *key24, DESede_key_schedule &keys) {
    auto key = [&](int i) { return reinterpret_cast<DES_cblock *>(key24 + 8 * i); };
    for (int i = 0; i < 3; ++i) DES_set_odd_parity(key(i));
    return DESede_set_key(&keys, key(0), key(1), key(2)) == 1;
}

// OpenSSL's EVP DES-EDE3-CBC with its padding off and an all-zero vector:
// the independent computation of what the library's buffers must hold.
inline Bytes evp_des_ede3_cbc(const unsigned char *key24, const unsigned char *data,
                              size_t size, bool encrypt) {
    Bytes out(size + 8);
    const unsigned char iv[8] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    FUZZ_CHECK(ctx != nullptr);
    FUZZ_CHECK(EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key24, iv, encrypt ? 1 : 0) == 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    FUZZ_CHECK(EVP_CipherUpdate(ctx, out.data(), &n, data, static_cast<int>(size)) == 1);
    FUZZ_CHECK(EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace dazorid32::fuzz

#endif
