// SPDX-License-Identifier: Apache-2.0
// Triple-DES CBC of caller buffers with the digit padding, whole and in
// segments, and what a refused decryption leaves behind.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dazorid32.h"
#include "des/cbc.h"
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
    for (size_t i = padded.size(); i < in.size(); ++i)
        EXPECT_EQ(in[i], kGuard) << "in[" << i << "]";
    for (size_t i = padded.size(); i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "out[" << i << "]";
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
    for (size_t i = cipher.size(); i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "out[" << i << "]";
    if (result < 0) return {};
    for (size_t i = static_cast<size_t>(result); i < cipher.size(); ++i)
        EXPECT_EQ(out[i], 0) << "padding at " << i;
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
        EXPECT_EQ(DESede_decrypt(keys.record, buffer.data(), buffer.data(), &len),
                  static_cast<int32_t>(length));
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
    DES_ncbc_encrypt(expected.data(), expected.data(), static_cast<long>(expected.size()), &single,
                     &iv, DES_ENCRYPT);
    EXPECT_EQ(hex(cipher), hex(expected));
}

// NIST CAVP multi-block messages (TCBCMMT2: K1 = K3, TCBCMMT3: three keys).
// Their IVs are not zero; CBC under IV v of P equals CBC under a zero IV of P
// with v folded into its first block, which is what the library must then
// produce ahead of its padding block.
TEST(DESedeEncrypt, NistMultiBlockMessages) {
    int checked = 0;
    for (const char *name : {"TCBCMMT2.rsp", "TCBCMMT3.rsp"}) {
        for (const CavpRecord &record :
             read_cavp(std::string(DAZORID32_TEST_VECTORS) + "/" + name)) {
            SCOPED_TRACE(std::string(name) + " " + record.section + " COUNT " +
                         record.get("COUNT"));
            const Keys keys =
                keys_from(unhex(record.get("KEY1") + record.get("KEY2") + record.get("KEY3")));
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
        {INT32_MAX - 8,
         INT32_MAX - 7},      // the longest: seven bytes short of the limit, one of padding
        {INT32_MAX - 7, -1},  // a whole block of padding would pass INT32_MAX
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
        {'1', 1, 7},  {'4', 2, 12},  {'8', 1, 0},   {'8', 3, 16}, {'0', 1, -1},
        {'9', 2, -1}, {0x00, 1, -1}, {0xFF, 1, -1}, {'A', 2, -1}, {'1' - 1, 1, -1},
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
        EXPECT_EQ(hex(out.data() + kept, cipher.size() - kept),
                  std::string(2 * (cipher.size() - kept), '0'));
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

// --- A refused decryption ---------------------------------------------------

// In place, the caller's ciphertext comes back exactly as it was, so that the
// right keys still decrypt it; between two buffers, the output is zeroed and
// the input untouched. OpenSSL's EVP decryption of the same bytes says which
// inputs are refused.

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
        for (const auto &[what, keys, text] :
             {Case{"wrong keys", &wrong, &cipher}, Case{"damaged last block", &right, &damaged}}) {
            SCOPED_TRACE(what);
            Bytes buffer = *text;
            int32_t len = static_cast<int32_t>(buffer.size());
            EXPECT_EQ(DESede_decrypt(keys->record, buffer.data(), buffer.data(), &len), -1);
            EXPECT_EQ(len, -1);
            EXPECT_EQ(hex(buffer), hex(*text))
                << "the ciphertext decrypted in place was not put back";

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

// --- The same message in segments --------------------------------------------

// What a streaming caller does with the core: CBC over segments of any whole
// number of blocks, each chained from the block the last one handed back, and
// the digit padding on the tail. The bytes must be those of one call.

using dazorid32::detail::ede3_cbc_segment;
using dazorid32::detail::pad_count;
using dazorid32::detail::pad_tail;
using dazorid32::detail::unpad_tail;

// Segment sizes in bytes, taken in turn until the message is covered: block
// by block, uneven sizes across block boundaries, empty segments between
// others, one segment for all.
const std::vector<std::vector<size_t>> kPlans = {
    {8}, {16, 8, 24}, {0, 8, 0, 40}, {24, 32}, {1u << 16},
};

std::string plan_name(const std::vector<size_t> &plan) {
    std::string name = "segments of";
    for (size_t size : plan) {
        name += ' ';
        name += std::to_string(size);
    }
    return name;
}

// Runs |direction| over the |size| bytes at |in| into |out| (which may be
// |in|) in the segments of |plan|, from |chain|, and checks the block each
// segment hands back: the last ciphertext block it read or wrote.
void cbc_in_segments(const Keys &keys, const unsigned char *in, unsigned char *out, size_t size,
                     const std::vector<size_t> &plan, DES_cblock &chain, int direction) {
    size_t done = 0;
    for (size_t step = 0; done < size; ++step) {
        const size_t part = std::min(plan[step % plan.size()], size - done);
        DES_cblock before;
        std::memcpy(before, chain, 8);
        const Bytes input(in + done, in + done + part);  // |out| may overwrite it
        ede3_cbc_segment(keys.record, in + done, out + done, part, chain, direction);
        const unsigned char *cipher = direction == DES_ENCRYPT ? out + done : input.data();
        if (part == 0) {
            EXPECT_EQ(hex(chain, 8), hex(before, 8)) << "an empty segment moved the chain";
        } else {
            EXPECT_EQ(hex(chain, 8), hex(cipher + part - 8, 8))
                << "chain after byte " << done + part;
        }
        done += part;
    }
}

// DESede_encrypt's output for |plain|, made in segments: the whole blocks,
// then the tail padded by pad_tail.
Bytes encrypt_in_segments(const Keys &keys, const Bytes &plain, const std::vector<size_t> &plan) {
    const size_t whole = plain.size() - plain.size() % 8;
    Bytes out(whole + 8, kGuard);
    DES_cblock chain = {0};
    cbc_in_segments(keys, plain.data(), out.data(), whole, plan, chain, DES_ENCRYPT);
    unsigned char tail[8];
    std::copy(plain.begin() + static_cast<long>(whole), plain.end(), tail);
    EXPECT_EQ(pad_tail(tail, plain.size() - whole), 8u);
    ede3_cbc_segment(keys.record, tail, out.data() + whole, 8, chain, DES_ENCRYPT);
    return out;
}

TEST(DesCbcSegments, EncryptionEqualsOneCallAndEvpForEveryLength) {
    const Keys keys = random_keys();
    for (size_t length = 0; length <= 72; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes plain = random_bytes(length);
        const Bytes whole = encrypt(keys, plain);
        ASSERT_EQ(hex(whole), hex(evp_des_ede3_cbc(keys.block, digit_padded(plain), true)));
        for (const auto &plan : kPlans) {
            SCOPED_TRACE(plan_name(plan));
            EXPECT_EQ(hex(encrypt_in_segments(keys, plain, plan)), hex(whole));
            // In place, as a caller with one buffer does.
            Bytes buffer = digit_padded(plain);
            DES_cblock chain = {0};
            cbc_in_segments(keys, buffer.data(), buffer.data(), buffer.size(), plan, chain,
                            DES_ENCRYPT);
            EXPECT_EQ(hex(buffer), hex(whole)) << "in place";
        }
    }
}

TEST(DesCbcSegments, DecryptionEqualsOneCallAndEvpForEveryLength) {
    const Keys keys = random_keys();
    for (size_t length = 0; length <= 72; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes plain = random_bytes(length);
        const Bytes cipher = encrypt(keys, plain);
        const Bytes whole = decrypt(keys, cipher);
        ASSERT_EQ(hex(whole), hex(plain));
        const Bytes raw = evp_des_ede3_cbc(keys.block, cipher, false);
        for (const auto &plan : kPlans) {
            SCOPED_TRACE(plan_name(plan));
            for (const bool in_place : {false, true}) {
                SCOPED_TRACE(in_place ? "in place" : "two buffers");
                Bytes in = cipher;
                Bytes separate(cipher.size(), kGuard);
                unsigned char *out = in_place ? in.data() : separate.data();
                DES_cblock chain = {0};
                cbc_in_segments(keys, in.data(), out, cipher.size(), plan, chain, DES_DECRYPT);
                EXPECT_EQ(hex(out, raw.size()), hex(raw));
                const int pad = pad_count(out[cipher.size() - 1]);
                ASSERT_EQ(pad, static_cast<int>(8 - length % 8));
                EXPECT_EQ(hex(out, cipher.size() - static_cast<size_t>(pad)), hex(whole));
            }
        }
    }
}

// The chaining block passed in is the vector the segment starts from: OpenSSL
// with that vector as its IV must agree, in both directions.
TEST(DesCbcSegments, StartFromTheChainingBlockPassedIn) {
    const Keys keys = random_keys();
    const Bytes iv = random_bytes(8);
    const Bytes plain = random_bytes(40);
    const Bytes cipher = evp_des_ede3_cbc(keys.block, plain, true, iv);
    for (const auto &[direction, in, expected] :
         {std::tuple{DES_ENCRYPT, &plain, &cipher}, std::tuple{DES_DECRYPT, &cipher, &plain}}) {
        SCOPED_TRACE(direction == DES_ENCRYPT ? "encrypt" : "decrypt");
        DES_cblock chain;
        std::memcpy(chain, iv.data(), 8);
        Bytes out(in->size(), kGuard);
        ede3_cbc_segment(keys.record, in->data(), out.data(), in->size(), chain, direction);
        EXPECT_EQ(hex(out), hex(*expected));
        EXPECT_EQ(hex(chain, 8), hex(cipher.data() + cipher.size() - 8, 8));
    }
}

TEST(DigitPadding, PadTailFillsTheLastBlockWithItsCount) {
    for (size_t tail = 0; tail < 8; ++tail) {
        SCOPED_TRACE("tail of " + std::to_string(tail));
        Bytes room(8 + 8, kGuard);
        std::memset(room.data(), 'x', tail);
        EXPECT_EQ(pad_tail(room.data(), tail), 8u);
        EXPECT_EQ(hex(room.data(), 8), hex(digit_padded(Bytes(tail, 'x'))));
        EXPECT_EQ(hex(room.data() + 8, 8), hex(Bytes(8, kGuard))) << "written past the block";
    }
}

TEST(DigitPadding, PadCountTakesOnlyTheDigitsOneToEight) {
    const std::pair<unsigned char, int> cases[] = {
        {'1', 1},   {'2', 2},   {'5', 5},   {'8', 8},         {'0', -1}, {'9', -1},  {'0' - 1, -1},
        {0x00, -1}, {0x01, -1}, {0x08, -1}, {'1' | 0x80, -1}, {'A', -1}, {0xFF, -1},
    };
    for (const auto &[last, count] : cases) {
        EXPECT_EQ(pad_count(last), count) << "byte " << hex(&last, 1);
    }
    int accepted = 0;
    for (int byte = 0; byte < 256; ++byte) {
        accepted += pad_count(static_cast<unsigned char>(byte)) > 0 ? 1 : 0;
    }
    EXPECT_EQ(accepted, 8) << "bytes other than '1' to '8' taken as counts";
}

// What both decryptions keep of the last block: the bytes before the pad,
// with the pad zeroed; a block whose last byte is no digit is left alone.
TEST(DigitPadding, UnpadTailKeepsWhatPadTailPadded) {
    for (size_t tail = 0; tail < 8; ++tail) {
        SCOPED_TRACE("tail of " + std::to_string(tail));
        Bytes block(8, kGuard);
        std::memset(block.data(), 'x', tail);
        pad_tail(block.data(), tail);
        EXPECT_EQ(unpad_tail(block.data()), static_cast<int>(tail));
        Bytes kept(tail, 'x');
        kept.resize(8, 0);
        EXPECT_EQ(hex(block), hex(kept));
    }
    for (const unsigned char last : Bytes{'0', '9', 0x00, 0xFF}) {
        Bytes block = {'1', '1', '1', '1', '1', '1', '1', last};
        const Bytes before = block;
        EXPECT_EQ(unpad_tail(block.data()), -1) << "byte " << hex(&last, 1);
        EXPECT_EQ(hex(block), hex(before));
    }
}

}  // namespace
