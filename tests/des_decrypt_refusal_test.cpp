// SPDX-License-Identifier: Apache-2.0
// What a refused decryption leaves behind: in place, the caller's ciphertext
// exactly as it was, so that the right keys still decrypt it; between two
// buffers, a zeroed output and an untouched input. OpenSSL's EVP decryption
// of the same bytes says which inputs are refused.
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "bytes.h"
#include "dazorid32.h"
#include "evp.h"
#include "keys.h"

namespace {

using namespace dazorid32::test;

struct Keys {
    Bytes block;
    DESede_key_schedule record;
};

Keys random_keys() {
    for (;;) {
        Bytes block = random_bytes(24);
        set_odd_parity(block.data(), block.size());
        if (const auto record = record_from_block(block)) return Keys{block, *record};
    }
}

Bytes digit_padded(Bytes plain) {
    const size_t pad = 8 - plain.size() % 8;
    plain.insert(plain.end(), pad, static_cast<unsigned char>('0' + pad));
    return plain;
}

bool refused_by(const Keys &keys, const Bytes &cipher) {
    const Bytes raw = evp_des_ede3_cbc(keys.block, cipher, false);
    return raw.back() < '1' || raw.back() > '8';
}

// Decrypts |cipher| in place with |keys| and expects the plaintext back.
void expect_decrypts_to(const Keys &keys, Bytes cipher, const Bytes &plain) {
    int32_t len = static_cast<int32_t>(cipher.size());
    ASSERT_EQ(DESede_decrypt(keys.record, cipher.data(), cipher.data(), &len),
              static_cast<int32_t>(plain.size()));
    EXPECT_EQ(hex(cipher.data(), plain.size()), hex(plain));
}

TEST(DESedeDecrypt, RefusalKeepsTheCiphertextForTheRightKeys) {
    const Keys right = random_keys();
    for (size_t length : {0u, 7u, 8u, 13u, 4096u}) {
        SCOPED_TRACE("plaintext of " + std::to_string(length) + " bytes");
        const Bytes plain = random_bytes(length);
        const Bytes cipher = evp_des_ede3_cbc(right.block, digit_padded(plain), true);
        // Wrong keys, and the right keys on a ciphertext whose last block is
        // damaged, drawn until the last byte they decrypt to is no pad count.
        Keys wrong = random_keys();
        while (!refused_by(wrong, cipher)) wrong = random_keys();
        Bytes damaged;
        for (unsigned flip = 1; damaged.empty() || !refused_by(right, damaged); ++flip) {
            damaged = cipher;
            damaged.back() = static_cast<unsigned char>(damaged.back() ^ flip);
        }
        using Case = std::tuple<const char *, const Keys *, const Bytes *>;
        for (const auto &[what, keys, text] : {Case{"wrong keys", &wrong, &cipher},
                                              Case{"damaged last block", &right, &damaged}}) {
            SCOPED_TRACE(what);
            Bytes buffer = *text;
            int32_t len = static_cast<int32_t>(buffer.size());
            EXPECT_EQ(DESede_decrypt(keys->record, buffer.data(), buffer.data(), &len), -1);
            EXPECT_EQ(len, -1);
            EXPECT_EQ(hex(buffer), hex(*text)) << "the ciphertext decrypted in place was not put back";

            Bytes in = *text;
            Bytes out(in.size(), 0xC3);
            len = static_cast<int32_t>(in.size());
            EXPECT_EQ(DESede_decrypt(keys->record, in.data(), out.data(), &len), -1);
            EXPECT_EQ(len, -1);
            EXPECT_EQ(hex(out), std::string(2 * out.size(), '0')) << "garbage was handed out";
            EXPECT_EQ(hex(in), hex(*text)) << "the input was changed";
        }
        // What was kept still opens with the right keys.
        Bytes buffer = cipher;
        int32_t len = static_cast<int32_t>(buffer.size());
        ASSERT_EQ(DESede_decrypt(wrong.record, buffer.data(), buffer.data(), &len), -1);
        expect_decrypts_to(right, buffer, plain);
    }
}

}  // namespace
