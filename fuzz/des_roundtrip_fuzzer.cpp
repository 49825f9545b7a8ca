// SPDX-License-Identifier: Apache-2.0
// DESede_encrypt then DESede_decrypt of arbitrary plaintext under arbitrary
// accepted keys, between two buffers and in place.
//
// Input: 24 key bytes, then the plaintext. The buffers are heap blocks of
// exactly the padded length, so ASan sees any write past the padding.
//
// Checked: the input ends in its digit padding, the ciphertext is OpenSSL's
// EVP DES-EDE3-CBC (padding off, zero vector) of the padded text, in place
// equals two buffers, and decryption restores the plaintext and its length
// with the padding zeroed.
#include <cstring>
#include <memory>

#include "fuzz_support.h"

using namespace dazorid32::fuzz;

namespace {

using Buffer = std::unique_ptr<unsigned char[]>;

Buffer copy_of(const unsigned char *data, size_t size, size_t room) {
    Buffer buffer(new unsigned char[room]);
    std::memcpy(buffer.get(), data, size);
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input(data, size);
    unsigned char key24[24];
    if (!input.take(key24, sizeof key24)) return 0;
    DESede_key_schedule keys;
    if (!load_keys(key24, keys)) return 0;

    const unsigned char *plain = input.rest();
    const size_t length = input.left();
    const size_t pad = 8 - length % 8;
    const size_t padded = length + pad;

    const Bytes expected_in = digit_padded(Bytes(plain, plain + length));
    const Bytes expected = evp_des_ede3_cbc(key24, expected_in.data(), padded, true);

    // Two buffers.
    Buffer in = copy_of(plain, length, padded);
    Buffer out(new unsigned char[padded]);
    int32_t len = static_cast<int32_t>(length);
    DESede_encrypt(keys, in.get(), out.get(), &len);
    FUZZ_CHECK(len == static_cast<int32_t>(padded));
    FUZZ_CHECK(std::memcmp(in.get(), expected_in.data(), padded) == 0);
    FUZZ_CHECK(std::memcmp(out.get(), expected.data(), padded) == 0);

    Buffer back(new unsigned char[padded]);
    FUZZ_CHECK(DESede_decrypt(keys, out.get(), back.get(), &len) == static_cast<int32_t>(length));
    FUZZ_CHECK(len == static_cast<int32_t>(length));
    FUZZ_CHECK(std::memcmp(back.get(), plain, length) == 0);
    for (size_t i = length; i < padded; ++i) FUZZ_CHECK(back[i] == 0);

    // In place.
    Buffer same = copy_of(plain, length, padded);
    len = static_cast<int32_t>(length);
    DESede_encrypt(keys, same.get(), same.get(), &len);
    FUZZ_CHECK(len == static_cast<int32_t>(padded));
    FUZZ_CHECK(std::memcmp(same.get(), expected.data(), padded) == 0);
    FUZZ_CHECK(DESede_decrypt(keys, same.get(), same.get(), &len) == static_cast<int32_t>(length));
    FUZZ_CHECK(std::memcmp(same.get(), plain, length) == 0);
    for (size_t i = length; i < padded; ++i) FUZZ_CHECK(same[i] == 0);
    return 0;
}
