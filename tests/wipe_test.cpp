// SPDX-License-Identifier: Apache-2.0
// The wipe that every secret of the library leans on: what a Wipe covers is
// zero once the Wipe is gone, on a normal exit and when an exception passes.
// Then what the exports leave behind for a later caller of the same thread:
// no copy of a key, a message block or an RSA secret on the stack below the
// caller or in a block freed during the call.
#include "common/wipe.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "bignum.h"
#include "bytes.h"
#include "dazorid32.h"
#include "evp.h"
#include "files.h"
#include "keys.h"
#include "residue.h"

namespace {

using dazorid32::detail::Wipe;
using dazorid32::test::Bytes;
using dazorid32::test::hex;

// OpenSSL takes replacement allocation functions only before its first
// allocation, hence at start-up.
const bool g_openssl_free_watched = dazorid32::test::install_openssl_free_watch();

template <typename T>
bool all_zero(const T &object) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&object);
    for (size_t i = 0; i < sizeof object; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(Wipe, ZeroesTheWholeObjectAndNothingElseWhenItGoes) {
    // The shapes the library wipes: a by-value record, three keys, a buffer,
    // the buffer between two neighbours that must stay as they are.
    DESede_key_schedule record;
    DES_cblock keys[3];
    struct {
        unsigned char before[8];
        unsigned char secret[37];
        unsigned char behind[8];
    } laid_out;
    std::memset(&record, 0xA5, sizeof record);
    std::memset(keys, 0x5A, sizeof keys);
    std::memset(&laid_out, 0xC3, sizeof laid_out);
    {
        Wipe wipe_record(record);
        Wipe wipe_keys(keys);
        Wipe wipe_secret(laid_out.secret);
    }
    EXPECT_TRUE(all_zero(record));
    EXPECT_TRUE(all_zero(keys)) << hex(&keys[0][0], sizeof keys);
    EXPECT_TRUE(all_zero(laid_out.secret)) << hex(laid_out.secret, sizeof laid_out.secret);
    EXPECT_EQ(hex(laid_out.before, 8), hex(Bytes(8, 0xC3)));
    EXPECT_EQ(hex(laid_out.behind, 8), hex(Bytes(8, 0xC3)));
}

TEST(Wipe, ZeroesOnTheWayOutOfAThrowingScope) {
    unsigned char secret[24];
    std::memset(secret, 0xA5, sizeof secret);
    EXPECT_THROW(
        {
            Wipe wipe_secret(secret);
            throw std::runtime_error("leaving early");
        },
        std::runtime_error);
    EXPECT_TRUE(all_zero(secret)) << hex(secret, sizeof secret);
}

// --- What the exports leave behind -----------------------------------------

using namespace dazorid32::test;

constexpr char kNoStackScan[] =
    "a frame's locals are not where the next frame finds them in this build "
    "(a sanitizer's separate stack, or locals kept in registers)";

// The pieces of |secret| (each |piece| bytes, taken every |step| bytes) that
// occur in |area|, in hex: empty when none of them does.
std::vector<std::string> pieces_in(const Bytes &area, const unsigned char *secret, size_t size,
                                   size_t piece = 8, size_t step = 4) {
    std::vector<std::string> found;
    for (size_t at = 0; at + piece <= size; at += step) {
        if (contains(area, secret + at, piece)) found.push_back(hex(secret + at, piece));
    }
    return found;
}
std::vector<std::string> pieces_in(const Bytes &area, const Bytes &secret, size_t piece = 8,
                                   size_t step = 4) {
    return pieces_in(area, secret.data(), secret.size(), piece, step);
}

struct RecordKeys {
    Bytes block;
    DESede_key_schedule record;
};

RecordKeys random_record() {
    for (;;) {
        Bytes block = random_bytes(24);
        set_odd_parity(block.data(), block.size());
        if (const auto record = record_from_block(block)) return {block, *record};
    }
}

// The buffers take the record by value, so each call holds a copy of the
// three schedules in its argument area, and its own wipe is all that clears
// it. A caller may hold a copy of its own as well: clang without
// optimisation first copies the record into a temporary of the caller's
// frame and only then into the argument, and no code of the library can
// reach that temporary. A stand-in with the export's type, which takes the
// record by value and wipes it as the exports do and does nothing else, is
// called from the same frame first: whatever whole copies of the record it
// leaves are the caller's, and those places are left out of the judgement.
template <typename Result, typename In>
Result stand_in(DESede_key_schedule keys, In, unsigned char *, int32_t *) {
    Wipe wipe_keys(keys);
#if defined(__GNUC__)
    __asm__ __volatile__("" : : "m"(keys));
#endif
    if constexpr (!std::is_void_v<Result>) return 0;
}

// What |call| leaves below the caller once it has run on |buffer| in place,
// each whole copy of |record| that the stand-in's run from the same frame
// left (the caller's own) blanked; |copies| counts those.
template <typename Result, typename In>
Bytes left_by(Result (*call)(DESede_key_schedule, In, unsigned char *, int32_t *),
              const DESede_key_schedule &record, Bytes &buffer, int32_t &len, size_t &copies) {
    Result (*target)(DESede_key_schedule, In, unsigned char *, int32_t *) = nullptr;
    auto run = [&] { target(record, buffer.data(), buffer.data(), &len); };
    target = stand_in<Result, In>;
    const Bytes callers = stack_after(run);
    target = call;
    Bytes area = stack_after(run);
    const auto *first = reinterpret_cast<const unsigned char *>(&record);
    copies = 0;
    for (auto at = callers.begin();
         (at = std::search(at, callers.end(), first, first + sizeof record)) != callers.end();
         at += sizeof record) {
        const auto offset = at - callers.begin();
        std::fill_n(area.begin() + offset, sizeof record, 0);
        ++copies;
    }
    return area;
}

TEST(Residue, BufferCallsLeaveNoCopyOfTheRecordOnTheStack) {
    if (!stack_scan_works()) GTEST_SKIP() << kNoStackScan;
    const RecordKeys keys = random_record();
    const Bytes schedules(
        reinterpret_cast<const unsigned char *>(&keys.record),
        reinterpret_cast<const unsigned char *>(&keys.record) + sizeof keys.record);
    Bytes buffer = random_bytes(100);
    buffer.resize(104);
    int32_t len = 100;
    size_t encrypt_callers = 0, decrypt_callers = 0;
    const Bytes after_encrypt = left_by(DESede_encrypt, keys.record, buffer, len, encrypt_callers);
    ASSERT_EQ(len, 104);
    const Bytes after_decrypt = left_by(DESede_decrypt, keys.record, buffer, len, decrypt_callers);
    ASSERT_EQ(len, 100);
    if (encrypt_callers + decrypt_callers != 0) {
        std::printf(
            "note: this build's caller keeps %zu and %zu copies of the record in its own "
            "frame, out of the library's reach; judged is everything else\n",
            encrypt_callers, decrypt_callers);
    }
    // 32 bytes of a schedule are 4 of its 16 round keys.
    EXPECT_EQ(pieces_in(after_encrypt, schedules, 32, 32), std::vector<std::string>{})
        << "DESede_encrypt";
    EXPECT_EQ(pieces_in(after_decrypt, schedules, 32, 32), std::vector<std::string>{})
        << "DESede_decrypt";
}

// Every block of the message passes through the transform's decoded words;
// the last partial block also sits in the context's buffer.
TEST(Residue, Md5DigestLeavesNoPieceOfTheMessageOnTheStack) {
    if (!stack_scan_works()) GTEST_SKIP() << kNoStackScan;
    for (const size_t length : {256u, 100u, 40u}) {
        SCOPED_TRACE("message of " + std::to_string(length) + " bytes");
        const Bytes message = random_bytes(length);
        unsigned char digest[16];
        const Bytes after = stack_after(
            [&] { MD5Digest(message.data(), static_cast<uint32_t>(message.size()), digest); });
        EXPECT_EQ(hex(digest, 16), hex(evp_md5(message)));
        EXPECT_EQ(pieces_in(after, message), std::vector<std::string>{});
    }
}

// The 24 bytes of a key file are the keys themselves: neither reading an
// existing file nor making a new one may leave them behind.
TEST(Residue, GetKeyLeavesNoKeyBytesOnTheStackOrInFreedBlocks) {
    const bool scan = stack_scan_works();
    const TempDir dir;
    const RecordKeys existing = random_record();
    write_file(dir / "existing.key", existing.block);
    for (const char *name : {"existing.key", "new.key"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        // The stack and the freed blocks are looked at in calls of their
        // own: the watch's own calls in free would overwrite the stack.
        DESede_key_schedule record = sentinel_record();
        Bytes freed;
        {
            FreedBlocks watch;
            DESede_get_key(path.c_str(), &record);
            freed = watch.contents();
        }
        record = sentinel_record();
        const Bytes after = stack_after([&] { DESede_get_key(path.c_str(), &record); });
        const Bytes block = read_file(dir / name);
        ASSERT_EQ(block.size(), 24u);
        const auto expected = record_from_block(block);
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(same_record(record, *expected)) << "the keys were not loaded";
        if (scan) {
            EXPECT_EQ(pieces_in(after, block), std::vector<std::string>{}) << "on the stack";
        }
        EXPECT_EQ(pieces_in(freed, block), std::vector<std::string>{}) << "in a freed block";
    }
    if (!scan) GTEST_SKIP() << "freed blocks checked; the stack not: " << kNoStackScan;
}

// The key is drawn into the call's memory and written out as text; the caller
// gets the only copy, in either form.
TEST(Residue, GenkeyLeavesNoKeyOrKeyTextBehind) {
    const bool scan = stack_scan_works();
    char text[33];
    Bytes after;
    Bytes freed;
    {
        FreedBlocks watch;
        after = stack_after([&] { DESede_genkey(text); });
        freed = watch.contents();
    }
    ASSERT_EQ(text[32], '\n');
    unsigned char decoded[24 + 3];
    ASSERT_EQ(EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char *>(text), 32), 24);
    const Bytes block(decoded, decoded + 24);
    const Bytes line(text, text + 32);
    if (scan) {
        EXPECT_EQ(pieces_in(after, block), std::vector<std::string>{}) << "key bytes on the stack";
        EXPECT_EQ(pieces_in(after, line), std::vector<std::string>{}) << "key text on the stack";
    }
    EXPECT_EQ(pieces_in(freed, block), std::vector<std::string>{}) << "key bytes in a freed block";
    EXPECT_EQ(pieces_in(freed, line), std::vector<std::string>{}) << "key text in a freed block";
    if (!libc_free_watched()) {
        GTEST_SKIP() << "blocks freed through the C library are not watched here (only glibc's "
                        "free is replaced, and not under a sanitizer or valgrind); OpenSSL's were";
    }
    if (!scan) GTEST_SKIP() << "freed blocks checked; the stack not: " << kNoStackScan;
}

// The factors of n, found again from the key's two exponents (e * d - 1 is a
// multiple of phi): a random g gives, with probability at least one half, a
// square root of 1 other than +-1, and its gcd with n is a factor.
BnPtr factor_of(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr k(BN_new()), t(BN_new()), g(BN_new()), x(BN_new()), y(BN_new()), n1(BN_dup(n));
    BnPtr factor(BN_new());
    if (!ctx || !k || !t || !g || !x || !y || !n1 || !factor ||
        BN_mul(k.get(), e, d, ctx.get()) != 1 || BN_sub_word(k.get(), 1) != 1 ||
        BN_sub_word(n1.get(), 1) != 1 || !BN_copy(t.get(), k.get())) {
        throw std::runtime_error("OpenSSL failed");
    }
    int twos = 0;
    while (!BN_is_odd(t.get())) {
        if (BN_rshift1(t.get(), t.get()) != 1) throw std::runtime_error("OpenSSL failed");
        ++twos;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (BN_rand_range(g.get(), n) != 1 ||
            BN_mod_exp(x.get(), g.get(), t.get(), n, ctx.get()) != 1) {
            throw std::runtime_error("OpenSSL failed");
        }
        for (int i = 0; i < twos; ++i) {
            if (BN_is_one(x.get()) || BN_cmp(x.get(), n1.get()) == 0) break;
            if (BN_mod_sqr(y.get(), x.get(), n, ctx.get()) != 1)
                throw std::runtime_error("OpenSSL failed");
            if (BN_is_one(y.get())) {
                if (BN_sub_word(x.get(), 1) != 1 ||
                    BN_gcd(factor.get(), x.get(), n, ctx.get()) != 1) {
                    throw std::runtime_error("OpenSSL failed");
                }
                return factor;
            }
            std::swap(x, y);
        }
    }
    throw std::runtime_error("no factor found");
}

// |number| as its words lie in memory: what a freed array of them holds.
Bytes limbs_of(const BIGNUM *number) {
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number) + BN_BYTES - 1) / BN_BYTES * BN_BYTES);
    if (BN_bn2lebinpad(number, bytes.data(), static_cast<int>(bytes.size())) < 0) {
        throw std::runtime_error("BN_bn2lebinpad failed");
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t at = 0; at < bytes.size(); at += BN_BYTES) {
            std::reverse(bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(at + BN_BYTES));
        }
    }
    return bytes;
}

// The primes, phi and the values on the way (p - 1, q - 1) are cleared before
// they are freed; none of them is the caller's.
TEST(Residue, RsaKeyGenerationFreesNoSecretUncleared) {
    if (!g_openssl_free_watched) GTEST_SKIP() << "OpenSSL refused replacement allocation functions";
    BnPtr n(BN_new()), d(BN_new()), e(BN_new());
    Bytes freed;
    size_t blocks = 0;
    {
        FreedBlocks watch;
        ASSERT_EQ(RSA_gen_keys(n.get(), d.get(), e.get()), 1);
        freed = watch.contents();
        blocks = watch.count();
    }
    ASSERT_GT(blocks, 0u) << "no freed block was seen: the watch does not work";
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr p = factor_of(n.get(), e.get(), d.get());
    BnPtr q(BN_new()), rem(BN_new()), p1(BN_dup(p.get())), q1(BN_new()), phi(BN_new());
    ASSERT_EQ(BN_div(q.get(), rem.get(), n.get(), p.get(), ctx.get()), 1);
    ASSERT_TRUE(BN_is_zero(rem.get()));
    ASSERT_TRUE(BN_copy(q1.get(), q.get()));
    ASSERT_EQ(BN_sub_word(p1.get(), 1), 1);
    ASSERT_EQ(BN_sub_word(q1.get(), 1), 1);
    ASSERT_EQ(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()), 1);
    using Named = std::pair<const char *, const BIGNUM *>;
    for (const auto &[name, secret] :
         {Named{"p", p.get()}, Named{"q", q.get()}, Named{"p - 1", p1.get()},
          Named{"q - 1", q1.get()}, Named{"phi", phi.get()}}) {
        // The low 16 bytes of its words: enough to tell it from anything else.
        const Bytes words = limbs_of(secret);
        const Bytes low(words.begin(), words.begin() + 16);
        EXPECT_FALSE(contains(freed, low)) << name << " was freed uncleared";
    }
}

}  // namespace
