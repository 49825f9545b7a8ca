// SPDX-License-Identifier: Apache-2.0
// Triple-DES CBC of caller buffers with the digit padding.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "dazorid32.h"
#include "des/padding.h"
#include "bytes.h"
#include "cavp.h"
#include "evp.h"
#include "keys.h"

namespace {

using namespace dazorid32::test;

struct Keys {
    Bytes block;  // K1 || K2 || K3, the form EVP takes
    DESede_key_schedule record;
};

Keys keys_from(const Bytes &block) {
    const auto record = record_from_block(block);
    if (!record) {
        ADD_FAILURE() << "keys refused: " << hex(block);
        return {block, sentinel_record()};
    }
    return {block, *record};
}

Keys random_keys() {
    Bytes block(24);
    for (int i = 0; i < 3; ++i) {
        DES_cblock key;
        EXPECT_EQ(des_random_key(&key), 1);
        std::memcpy(block.data() + 8 * i, key, 8);
    }
    return keys_from(block);
}

Bytes digit_padded(Bytes plain) {
    const size_t pad = 8 - plain.size() % 8;
    plain.insert(plain.end(), pad, static_cast<unsigned char>('0' + pad));
    return plain;
}

constexpr unsigned char kGuard = 0xC3;

// Encrypts |plain| between two buffers, each with guard bytes past the room
// the call may use, and checks everything the call must and must not write.
Bytes encrypt(const Keys &keys, const Bytes &plain) {
    const size_t room = plain.size() + 8;
    Bytes in(plain);
    in.resize(room + 16, kGuard);
    Bytes out(room + 16, kGuard);
    int32_t len = static_cast<int32_t>(plain.size());
    DESede_encrypt(keys.record, in.data(), out.data(), &len);
    const Bytes padded = digit_padded(plain);
    EXPECT_EQ(len, static_cast<int32_t>(padded.size()));
    EXPECT_EQ(hex(in.data(), padded.size()), hex(padded)) << "the input must end in its padding";
    for (size_t i = padded.size(); i < in.size(); ++i) EXPECT_EQ(in[i], kGuard) << "in[" << i << "]";
    for (size_t i = padded.size(); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "out[" << i << "]";
    out.resize(padded.size());
    return out;
}

// Decrypts |cipher| into a guarded buffer; returns the plaintext and checks
// that the padding was zeroed and nothing behind the ciphertext was written.
Bytes decrypt(const Keys &keys, const Bytes &cipher) {
    Bytes out(cipher.size() + 16, kGuard);
    int32_t len = static_cast<int32_t>(cipher.size());
    const int32_t result = DESede_decrypt(keys.record, cipher.data(), out.data(), &len);
    EXPECT_EQ(result, len);
    for (size_t i = cipher.size(); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "out[" << i << "]";
    if (result < 0) return {};
    for (size_t i = static_cast<size_t>(result); i < cipher.size(); ++i) EXPECT_EQ(out[i], 0) << "padding at " << i;
    out.resize(static_cast<size_t>(result));
    return out;
}

TEST(DESedeEncrypt, PadsWithTheDigitOfThePadCount) {
    const Keys keys = random_keys();
    for (size_t length = 0; length <= 17; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes cipher = encrypt(keys, Bytes(length, 'x'));
        const size_t pad = 8 - length % 8;
        EXPECT_EQ(cipher.size(), length + pad);
        EXPECT_EQ(decrypt(keys, cipher), Bytes(length, 'x'));
    }
}

TEST(DESedeEncrypt, MatchesOpenSSLsEvpOnThePaddedText) {
    const Keys keys = random_keys();
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (size_t n : {1000u, 4099u, 65536u, (1u << 20) + 5}) lengths.push_back(n);
    for (size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes plain = random_bytes(length);
        const Bytes cipher = encrypt(keys, plain);
        const Bytes expected = evp_des_ede3_cbc(keys.block, digit_padded(plain), true);
        ASSERT_EQ(hex(cipher), hex(expected));
        ASSERT_EQ(evp_des_ede3_cbc(keys.block, cipher, false), digit_padded(plain));
        ASSERT_EQ(decrypt(keys, cipher), plain);
    }
}

TEST(DESedeEncrypt, InPlaceEqualsTwoBuffers) {
    const Keys keys = random_keys();
    for (size_t length : {0u, 5u, 8u, 13u, 4096u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes plain = random_bytes(length);
        const Bytes cipher = encrypt(keys, plain);
        Bytes buffer(plain);
        buffer.resize(length + 8);
        int32_t len = static_cast<int32_t>(length);
        DESede_encrypt(keys.record, buffer.data(), buffer.data(), &len);
        ASSERT_EQ(len, static_cast<int32_t>(cipher.size()));
        buffer.resize(cipher.size());
        EXPECT_EQ(hex(buffer), hex(cipher));
        EXPECT_EQ(DESede_decrypt(keys.record, buffer.data(), buffer.data(), &len), static_cast<int32_t>(length));
        EXPECT_EQ(len, static_cast<int32_t>(length));
        Bytes expected(plain);
        expected.resize(cipher.size(), 0);  // plaintext, then its padding zeroed
        EXPECT_EQ(hex(buffer), hex(expected));
    }
}

// A key of the form K||K||K is single DES, so the record must agree with
// OpenSSL's single-DES CBC as well.
TEST(DESedeEncrypt, ThreeEqualKeysAreSingleDes) {
    DES_cblock k;
    ASSERT_EQ(des_random_key(&k), 1);
    Bytes block(24);
    for (size_t i = 0; i < 3; ++i) std::memcpy(block.data() + 8 * i, k, 8);
    const Keys keys = keys_from(block);
    const Bytes plain = random_bytes(45);
    const Bytes cipher = encrypt(keys, plain);
    DES_key_schedule single;
    DES_set_key_unchecked(&k, &single);
    Bytes expected = digit_padded(plain);
    DES_cblock iv = {0};
    DES_ncbc_encrypt(expected.data(), expected.data(), static_cast<long>(expected.size()), &single, &iv, DES_ENCRYPT);
    EXPECT_EQ(hex(cipher), hex(expected));
}

// NIST CAVP multi-block messages (TCBCMMT2: K1 = K3, TCBCMMT3: three keys).
// Their IVs are not zero; CBC under IV v of P equals CBC under a zero IV of P
// with v folded into its first block, which is what the library must then
// produce ahead of its padding block.
TEST(DESedeEncrypt, NistMultiBlockMessages) {
    int checked = 0;
    for (const char *name : {"TCBCMMT2.rsp", "TCBCMMT3.rsp"}) {
        for (const CavpRecord &record : read_cavp(std::string(DAZORID32_TEST_VECTORS) + "/" + name)) {
            SCOPED_TRACE(std::string(name) + " " + record.section + " COUNT " + record.get("COUNT"));
            const Keys keys = keys_from(unhex(record.get("KEY1") + record.get("KEY2") + record.get("KEY3")));
            const Bytes iv = unhex(record.get("IV"));
            const Bytes cipher = unhex(record.get("CIPHERTEXT"));
            Bytes folded = unhex(record.get("PLAINTEXT"));
            for (size_t i = 0; i < 8; ++i) folded[i] ^= iv[i];
            const Bytes ours = encrypt(keys, folded);
            ASSERT_EQ(ours.size(), cipher.size() + 8);
            EXPECT_EQ(hex(ours.data(), cipher.size()), hex(cipher));
            EXPECT_EQ(decrypt(keys, ours), folded);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 40);
}

TEST(DESedeEncrypt, LengthOutsideRangeWritesNothing) {
    const Keys keys = random_keys();
    for (int32_t length : {-1, -8, INT32_MIN, INT32_MAX - 7, INT32_MAX}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes in(32, kGuard), out(32, kGuard);
        int32_t len = length;
        DESede_encrypt(keys.record, in.data(), out.data(), &len);
        EXPECT_EQ(len, -1);
        EXPECT_EQ(in, Bytes(32, kGuard));
        EXPECT_EQ(out, Bytes(32, kGuard));
    }
}

// The length rule DESede_encrypt applies, at the ends of its range: a 2 GiB
// buffer is not needed to show that the longest plaintext is still taken.
TEST(DESedeEncrypt, PaddedLengthTakesEveryLengthWhosePaddingFits) {
    const struct {
        int32_t length, padded;
    } cases[] = {
        {0, 8},
        {1, 8},
        {7, 8},
        {8, 16},
        {INT32_MAX - 15, INT32_MAX - 7},
        {INT32_MAX - 8, INT32_MAX - 7},  // the longest: seven bytes short of the limit, one of padding
        {INT32_MAX - 7, -1},             // a whole block of padding would pass INT32_MAX
        {INT32_MAX, -1},
        {-1, -1},
        {INT32_MIN, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dazorid32::detail::padded_length(c.length), c.padded) << "length " << c.length;
    }
}

TEST(DESedeEncrypt, LeavesTheCallersRecordUnchanged) {
    const Keys keys = random_keys();
    DESede_key_schedule copy;
    std::memcpy(&copy, &keys.record, sizeof copy);
    for (int i = 0; i < 3; ++i) decrypt(keys, encrypt(keys, random_bytes(100)));
    EXPECT_EQ(std::memcmp(&copy, &keys.record, sizeof copy), 0);
}

TEST(DESedeDecrypt, LengthThatIsNotAPositiveBlockMultipleWritesNothing) {
    const Keys keys = random_keys();
    const Bytes cipher = encrypt(keys, Bytes(20, 'a'));
    // The eight bytes before the output hold the pad digit '1': a read of
    // out[len - 1] for a length of 0 would take it for padding and zero it.
    const Bytes front(8, '1');
    for (int32_t length : {0, -8, -1, 1, 7, 12, 23, INT32_MIN}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes room(front);
        room.resize(front.size() + cipher.size(), kGuard);
        unsigned char *out = room.data() + front.size();
        int32_t len = length;
        EXPECT_EQ(DESede_decrypt(keys.record, cipher.data(), out, &len), -1);
        EXPECT_EQ(len, -1);
        EXPECT_EQ(hex(room.data(), front.size()), hex(front)) << "written before the output";
        EXPECT_EQ(Bytes(out, out + cipher.size()), Bytes(cipher.size(), kGuard));
    }
}

// Ciphertexts whose last plaintext byte is chosen, made with OpenSSL alone:
// only '1' to '8' are pad counts, and a refused one leaves no plaintext.
TEST(DESedeDecrypt, LastByteDecidesThePadding) {
    const Keys keys = random_keys();
    struct Case {
        unsigned char last;
        size_t blocks;
        int32_t expected;
    };
    const Case cases[] = {
        {'1', 1, 7}, {'4', 2, 12}, {'8', 1, 0}, {'8', 3, 16},
        {'0', 1, -1}, {'9', 2, -1}, {0x00, 1, -1}, {0xFF, 1, -1}, {'A', 2, -1}, {'1' - 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("last byte " + hex(&c.last, 1) + ", " + std::to_string(c.blocks) + " blocks");
        Bytes plain = random_bytes(8 * c.blocks);
        plain.back() = c.last;
        const Bytes cipher = evp_des_ede3_cbc(keys.block, plain, true);
        Bytes out(cipher.size() + 8, kGuard);
        int32_t len = static_cast<int32_t>(cipher.size());
        EXPECT_EQ(DESede_decrypt(keys.record, cipher.data(), out.data(), &len), c.expected);
        EXPECT_EQ(len, c.expected);
        const size_t kept = c.expected < 0 ? 0 : static_cast<size_t>(c.expected);
        EXPECT_EQ(hex(out.data(), kept), hex(plain.data(), kept));
        EXPECT_EQ(hex(out.data() + kept, cipher.size() - kept), std::string(2 * (cipher.size() - kept), '0'));
        EXPECT_EQ(hex(out.data() + cipher.size(), 8), "c3c3c3c3c3c3c3c3");
    }
}

// Wrong keys and damaged data decrypt to whatever the cipher gives; only the
// last byte can expose them. What OpenSSL decrypts the same bytes to tells
// whether that byte is a pad count, hence the exact expected outcome: the
// garbage text with its padding zeroed, or -1 and nothing handed out.
TEST(DESedeDecrypt, WrongKeysAndDamageGiveWhatTheCipherGives) {
    const Keys right = random_keys();
    const Bytes cipher = encrypt(right, Bytes(64, 'm'));
    auto flip = [&](size_t at) {
        Bytes damaged(cipher);
        damaged[at] ^= 0x01;
        return damaged;
    };
    const Keys wrong = random_keys();
    const Bytes first = flip(0), last = flip(cipher.size() - 1);
    for (const auto &[what, keys, text] : {std::tuple{"wrong keys", &wrong, &cipher},
                                          std::tuple{"damaged first block", &right, &first},
                                          std::tuple{"damaged last block", &right, &last}}) {
        SCOPED_TRACE(what);
        const Bytes raw = evp_des_ede3_cbc(keys->block, *text, false);
        const int pad = raw.back() - '0';
        const int32_t expected = pad >= 1 && pad <= 8 ? static_cast<int32_t>(raw.size()) - pad : -1;
        Bytes want(raw.size(), 0);
        if (expected > 0) std::copy(raw.begin(), raw.begin() + expected, want.begin());
        Bytes out(text->size(), kGuard);
        int32_t len = static_cast<int32_t>(text->size());
        EXPECT_EQ(DESede_decrypt(keys->record, text->data(), out.data(), &len), expected);
        EXPECT_EQ(len, expected);
        EXPECT_EQ(hex(out), hex(want));
    }
}

TEST(DESedeBuffers, ConcurrentUseOfOneRecordMatchesSequentialCalls) {
    const Keys keys = random_keys();
    constexpr int kThreads = 8;
    std::vector<Bytes> plains, expected;
    for (int i = 0; i < kThreads; ++i) {
        plains.push_back(random_bytes(static_cast<size_t>(1000 + 37 * i)));
        expected.push_back(evp_des_ede3_cbc(keys.block, digit_padded(plains.back()), true));
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t i = static_cast<size_t>(t);
            for (int round = 0; round < 50; ++round) {
                Bytes buffer(plains[i]);
                buffer.resize(plains[i].size() + 8);
                Bytes out(buffer.size());
                int32_t len = static_cast<int32_t>(plains[i].size());
                DESede_encrypt(keys.record, buffer.data(), out.data(), &len);
                out.resize(static_cast<size_t>(len));
                if (out != expected[i]) ++failures[i];
                if (DESede_decrypt(keys.record, out.data(), out.data(), &len) !=
                        static_cast<int32_t>(plains[i].size()) ||
                    !std::equal(plains[i].begin(), plains[i].end(), out.begin())) {
                    ++failures[i];
                }
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
