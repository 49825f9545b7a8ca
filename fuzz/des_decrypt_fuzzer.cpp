// SPDX-License-Identifier: Apache-2.0
// DESede_decrypt on arbitrary bytes and lengths.
//
// Input: 24 key bytes, a little-endian int32 length, one flag byte (bit 0:
// decrypt in place), then the data. The length is fed as it is, negative or
// not a block multiple, except that it is cut down to the data's size: a
// caller never passes more than it has.
//
// Checked: nothing outside out[0..N-1] is written (every buffer is a heap
// block of exactly its size, so ASan sees any stray access); the result is
// -1 or a length below N and equals *len; it is -1 exactly when an
// independent EVP decryption of the same bytes does not end in a pad digit;
// and then a buffer decrypted in place holds the ciphertext again, while a
// separate output is zeroed and the input left as it was.
#include <cstring>
#include <memory>

#include "fuzz_support.h"

using namespace dazorid32::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input(data, size);
    unsigned char key24[24];
    int32_t length = 0;
    uint8_t flags = 0;
    if (!input.take(key24, sizeof key24) || !input.take(&length, sizeof length) ||
        !input.take(&flags, 1)) {
        return 0;
    }
    DESede_key_schedule keys;
    if (!load_keys(key24, keys)) return 0;
    const bool in_place = (flags & 1) != 0;

    const size_t have = input.left();
    if (length > 0 && static_cast<size_t>(length) > have) length = static_cast<int32_t>(have);
    // The ciphertext and the output are exact-size heap blocks; in place they
    // are one block.
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    std::unique_ptr<unsigned char[]> in(new unsigned char[n]);
    std::memcpy(in.get(), input.rest(), n);
    std::unique_ptr<unsigned char[]> separate;
    unsigned char *out = in.get();
    if (!in_place) {
        separate.reset(new unsigned char[n]);
        std::memset(separate.get(), 0xA5, n);
        out = separate.get();
    }
    const Bytes before(out, out + n);

    int32_t len = length;
    const int32_t result = DESede_decrypt(keys, in.get(), out, &len);
    FUZZ_CHECK(result == len);
    FUZZ_CHECK(result == -1 || (result >= 0 && result < length));

    if (length <= 0 || length % 8 != 0) {
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(Bytes(out, out + n) == before);
        return 0;
    }
    const Bytes plain = evp_des_ede3_cbc(key24, input.rest(), n, false);
    const int pad = plain[n - 1] - '0';
    if (pad < 1 || pad > 8) {
        FUZZ_CHECK(result == -1);
        if (in_place) {
            // The caller's ciphertext comes back, so the right keys can
            // still decrypt it.
            FUZZ_CHECK(std::memcmp(out, input.rest(), n) == 0);
        } else {
            // The garbage plaintext is not handed out, and the ciphertext
            // is left alone.
            for (size_t i = 0; i < n; ++i) FUZZ_CHECK(out[i] == 0);
            FUZZ_CHECK(std::memcmp(in.get(), input.rest(), n) == 0);
        }
        return 0;
    }
    FUZZ_CHECK(result == length - pad);
    FUZZ_CHECK(std::memcmp(out, plain.data(), static_cast<size_t>(result)) == 0);
    for (size_t i = static_cast<size_t>(result); i < n; ++i) FUZZ_CHECK(out[i] == 0);
    return 0;
}
