// SPDX-License-Identifier: Apache-2.0
// Textbook RSA: our Euclid, extended Euclid and square-and-multiply against
// OpenSSL's BN_gcd, BN_mod_inverse and BN_mod_exp on the same operands; keys
// checked by factoring n back from (n, e, d); failures injected through
// OpenSSL's allocator and random source.
#include "rsa/rsa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "dazorid32.h"
#include "bignum.h"
#include "capture.h"
#include "random.h"

namespace {

using dazorid32::detail::rsa_gcd;
using dazorid32::detail::rsa_mod_exp;
using dazorid32::detail::rsa_mod_inverse;
using namespace dazorid32::test;

// --- OpenSSL's allocator, replaced for the whole test program ----------------
//
// OpenSSL accepts replacement functions only before its first allocation, so
// they go in during static initialisation. Every block carries a header that
// says whether OpenSSL's big-number code (crypto/bn/) allocated it: the count
// of live such blocks shows leaked numbers and contexts without a sanitizer,
// and failures are injected only there, away from the random generator's and
// error queue's own state.

constexpr size_t kHeader = 16;         // keeps malloc's alignment
constexpr size_t kTagBn = 0x424E424E;  // "BNBN"

std::atomic<long> g_bn_live{0};
std::atomic<long> g_fail_countdown{0};  // > 0: that many BN allocations on, one fails
std::atomic<long> g_failures{0};
std::atomic<long> g_bn_requests{0};  // BN allocations and reallocations asked for

bool from_bn(const char *file) { return file != nullptr && std::strstr(file, "/bn/") != nullptr; }

bool inject_failure(const char *file) {
    if (!from_bn(file)) return false;
    ++g_bn_requests;
    if (g_fail_countdown.load() <= 0) return false;
    if (--g_fail_countdown != 0) return false;
    ++g_failures;
    return true;
}

void *hook_malloc(size_t size, const char *file, int) {
    if (inject_failure(file)) return nullptr;
    auto *raw = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (raw == nullptr) return nullptr;
    const size_t tag = from_bn(file) ? kTagBn : 0;
    std::memcpy(raw, &tag, sizeof tag);
    if (tag == kTagBn) ++g_bn_live;
    return raw + kHeader;
}

void hook_free(void *block, const char *, int) {
    if (block == nullptr) return;
    unsigned char *raw = static_cast<unsigned char *>(block) - kHeader;
    size_t tag;
    std::memcpy(&tag, raw, sizeof tag);
    if (tag == kTagBn) --g_bn_live;
    std::free(raw);
}

void *hook_realloc(void *block, size_t size, const char *file, int line) {
    if (block == nullptr) return hook_malloc(size, file, line);
    if (size == 0) {
        hook_free(block, file, line);
        return nullptr;
    }
    if (inject_failure(file)) return nullptr;
    unsigned char *raw = static_cast<unsigned char *>(block) - kHeader;
    auto *moved = static_cast<unsigned char *>(std::realloc(raw, size + kHeader));
    return moved == nullptr ? nullptr : moved + kHeader;
}

const bool g_hooks_installed = CRYPTO_set_mem_functions(hook_malloc, hook_realloc, hook_free) == 1;

// True when the hooks are in and OpenSSL names its source files, so the
// accounting below means something.
bool accounting_works() {
    if (!g_hooks_installed) return false;
    const long before = g_bn_live.load();
    BIGNUM *probe = BN_new();
    const bool counted = g_bn_live.load() > before;
    BN_free(probe);
    return counted;
}

constexpr char kNoAccounting[] =
    "OpenSSL's allocator could not be replaced or names no source files";

// --- Big-number helpers ------------------------------------------------------

BnPtr copy_of(const BIGNUM *number) { return BnPtr(BN_dup(number)); }

// A random number of exactly |bits| bits (top bit set), of any parity.
BnPtr random_bits(int bits) {
    BnPtr number(BN_new());
    if (BN_rand(number.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        throw std::runtime_error("BN_rand failed");
    }
    return number;
}

BnPtr random_below(const BIGNUM *limit) {
    BnPtr number(BN_new());
    if (BN_rand_range(number.get(), limit) != 1) throw std::runtime_error("BN_rand_range failed");
    return number;
}

bool same(const BIGNUM *a, const BIGNUM *b) {
    return a != nullptr && b != nullptr && BN_cmp(a, b) == 0;
}

BnPtr mul(const BIGNUM *a, const BIGNUM *b) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr product(BN_new());
    BN_mul(product.get(), a, b, ctx.get());
    return product;
}

BnPtr oracle_gcd(const BIGNUM *a, const BIGNUM *b) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr g(BN_new());
    BN_gcd(g.get(), a, b, ctx.get());
    return g;
}

// NULL when OpenSSL finds no inverse.
BnPtr oracle_inverse(const BIGNUM *b, const BIGNUM *n) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr inverse(BN_mod_inverse(nullptr, b, n, ctx.get()));
    ERR_clear_error();
    return inverse;
}

BnPtr oracle_mod_exp(const BIGNUM *m, const BIGNUM *e, const BIGNUM *n) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr r(BN_new());
    BN_mod_exp(r.get(), m, e, n, ctx.get());
    return r;
}

// --- rsa_gcd -----------------------------------------------------------------

void expect_gcd(const BIGNUM *a, const BIGNUM *b) {
    SCOPED_TRACE("a = " + bn_to_hex(a) + ", b = " + bn_to_hex(b));
    const BnPtr a_before = copy_of(a), b_before = copy_of(b);
    BnPtr g = bn_from_word(0xDEAD);
    ASSERT_EQ(rsa_gcd(g.get(), a, b), 1);
    const BnPtr want = oracle_gcd(a, b);
    EXPECT_TRUE(same(g.get(), want.get()))
        << "got " << bn_to_hex(g.get()) << ", want " << bn_to_hex(want.get());
    EXPECT_TRUE(same(a, a_before.get()) && same(b, b_before.get())) << "an operand was changed";
}

TEST(RsaGcd, MatchesOpenSslOnFixedOperands) {
    // clang-format off
    static const struct {
        const char *a, *b;
    } kCases[] = {
        {"0", "0"},    {"5", "0"},  {"0", "5"},   {"1", "1"},  {"C", "12"},  {"12", "C"},
        {"11", "5"},   {"5", "11"}, {"1", "FFFFFFFFFFFFFFFFFFFFFFFF"},
        {"10000000000000000", "8000"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"},  // 2^128 - 1, 2^64 - 1
    };
    // clang-format on
    for (const auto &c : kCases) {
        expect_gcd(bn_from_hex(c.a).get(), bn_from_hex(c.b).get());
    }
}

TEST(RsaGcd, MatchesOpenSslOnRandomOperands) {
    for (int bits : {64, 512, 1024, 2048}) {
        for (int round = 0; round < 4; ++round) {
            const BnPtr a = random_bits(bits), b = random_bits(bits - round * 7);
            expect_gcd(a.get(), b.get());
            // A shared factor the answer must carry.
            const BnPtr c = random_bits(100);
            expect_gcd(mul(a.get(), c.get()).get(), mul(b.get(), c.get()).get());
        }
    }
}

TEST(RsaGcd, ConsecutiveFibonacciNumbersTakeTheLongestRoad) {
    BnPtr a = bn_from_word(1), b = bn_from_word(1);
    for (int i = 0; i < 1500; ++i) {
        BN_add(a.get(), a.get(), b.get());
        std::swap(a, b);
    }
    expect_gcd(a.get(), b.get());
    expect_gcd(b.get(), a.get());
}

TEST(RsaGcd, ResultMayBeAnOperand) {
    const BnPtr c = random_bits(300);
    BnPtr a = mul(random_bits(200).get(), c.get());
    const BnPtr b = mul(random_bits(250).get(), c.get());
    const BnPtr want = oracle_gcd(a.get(), b.get());
    ASSERT_EQ(rsa_gcd(a.get(), a.get(), b.get()), 1);
    EXPECT_TRUE(same(a.get(), want.get())) << bn_to_hex(a.get());
}

// --- rsa_mod_inverse ---------------------------------------------------------

const char kNoInverse[] = "b has no inverse modulo n.\n";

// Checks rsa_mod_inverse on 0 < b < n against BN_mod_inverse, and the
// inverse found against its definition.
void expect_inverse(const BIGNUM *b, const BIGNUM *n) {
    SCOPED_TRACE("b = " + bn_to_hex(b) + ", n = " + bn_to_hex(n));
    const BnPtr want = oracle_inverse(b, n);
    const BnPtr sentinel = bn_from_word(0xDEAD);
    BnPtr res = copy_of(sentinel.get());
    int result = -1;
    const std::string out = capture_stdout([&] { result = rsa_mod_inverse(res.get(), b, n); });
    if (want) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(same(res.get(), want.get()))
            << "got " << bn_to_hex(res.get()) << ", want " << bn_to_hex(want.get());
        BnCtxPtr ctx(BN_CTX_new());
        BnPtr check(BN_new());
        BN_mod_mul(check.get(), b, res.get(), n, ctx.get());
        EXPECT_TRUE(BN_is_one(check.get())) << "b * res mod n = " << bn_to_hex(check.get());
        EXPECT_LT(BN_cmp(res.get(), n), 0);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, kNoInverse);
        EXPECT_TRUE(same(res.get(), sentinel.get())) << "res changed to " << bn_to_hex(res.get());
    }
}

TEST(RsaModInverse, MatchesOpenSslOnFixedOperands) {
    static const struct {
        const char *b, *n;
        bool invertible;
    } kCases[] = {
        {"1", "2", true},  // n mod 1 is 0: no step at all
        {"1", "A", true},
        {"1", "F0000000000000000000000000000001", true},
        {"3", "7", true},
        {"6", "7", true},  // n - 1 is its own inverse
        {"7", "28", true},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true},
        {"2", "4", false},
        {"6", "9", false},
        {"4", "A", false},
        {"FFFFFFFF", "FFFFFFFFFFFFFFFF", false},
    };
    for (const auto &c : kCases) {
        const BnPtr b = bn_from_hex(c.b), n = bn_from_hex(c.n);
        // The table's own column keeps the oracle honest.
        EXPECT_EQ(oracle_inverse(b.get(), n.get()) != nullptr, c.invertible)
            << c.b << " mod " << c.n;
        expect_inverse(b.get(), n.get());
    }
}

TEST(RsaModInverse, MatchesOpenSslOnRandomOperands) {
    int invertible = 0;
    for (int bits : {64, 512, 1024}) {
        for (int round = 0; round < 6; ++round) {
            // Even moduli, like phi, and odd ones.
            BnPtr n = random_bits(bits);
            BN_set_bit(n.get(), 0);
            if (round % 2 == 0) BN_clear_bit(n.get(), 0);
            BnPtr b = random_below(n.get());
            if (BN_is_zero(b.get())) BN_one(b.get());
            const BnPtr nm1 = copy_of(n.get());
            BN_sub_word(nm1.get(), 1);
            for (const BIGNUM *candidate : {b.get(), nm1.get()}) {
                if (oracle_inverse(candidate, n.get())) ++invertible;
                expect_inverse(candidate, n.get());
            }
            // A common factor forbids an inverse.
            const BnPtr c = random_bits(40);
            const BnPtr bc = mul(random_bits(bits / 2).get(), c.get());
            const BnPtr nc = mul(n.get(), c.get());
            expect_inverse(bc.get(), nc.get());
        }
    }
    EXPECT_GT(invertible, 0) << "no random operands had an inverse";
}

// --- rsa_mod_exp, RSA_encrypt, RSA_decrypt -----------------------------------

using ModExp = BIGNUM *(*)(const BIGNUM *, const BIGNUM *, const BIGNUM *);

const struct {
    const char *name;
    ModExp call;
} kModExps[] = {
    {"rsa_mod_exp", rsa_mod_exp},
    {"RSA_encrypt", RSA_encrypt},
    {"RSA_decrypt", RSA_decrypt},
};

TEST(RsaModExp, MatchesOpenSslOnRandomOperands) {
    static const struct {
        int m_bits, e_bits, n_bits;
    } kSizes[] = {
        {8, 8, 8},          {64, 64, 64},     {512, 512, 512},
        {1024, 1024, 1024}, {2048, 64, 1024},  // m >= n
        {64, 1536, 1024},   {1024, 17, 2048}, {1, 1, 1},
    };
    for (const auto &size : kSizes) {
        for (int round = 0; round < 2; ++round) {
            const BnPtr m = random_bits(size.m_bits), e = random_bits(size.e_bits);
            BnPtr n = random_bits(size.n_bits);
            if (round == 1 && size.n_bits > 1) BN_set_bit(n.get(), 0);  // odd as well as any
            const BnPtr m0 = copy_of(m.get()), e0 = copy_of(e.get()), n0 = copy_of(n.get());
            const BnPtr want = oracle_mod_exp(m.get(), e.get(), n.get());
            for (const auto &f : kModExps) {
                SCOPED_TRACE(std::string(f.name) + ": m = " + bn_to_hex(m.get()) +
                             ", e = " + bn_to_hex(e.get()) + ", n = " + bn_to_hex(n.get()));
                const BnPtr got(f.call(m.get(), e.get(), n.get()));
                EXPECT_TRUE(same(got.get(), want.get()))
                    << "got " << bn_to_hex(got.get()) << ", want " << bn_to_hex(want.get());
            }
            EXPECT_TRUE(same(m.get(), m0.get()) && same(e.get(), e0.get()) &&
                        same(n.get(), n0.get()))
                << "an argument was changed";
        }
    }
}

TEST(RsaModExp, EdgesOfTheDomainAndOutsideIt) {
    static const struct {
        const char *what, *m, *e, *n;
        const char *want;  // nullptr: the call returns NULL
    } kCases[] = {
        {"e = 0 gives 1", "5", "0", "7", "1"},
        {"e = 0 gives 1, unreduced, for n = 1", "5", "0", "1", "1"},
        {"e = 0 with m = 0", "0", "0", "7", "1"},
        {"e = 1 gives m", "5", "1", "7", "5"},
        {"e = 1 reduces m >= n", "C", "1", "7", "5"},
        {"e = 1 with m = n", "7", "1", "7", "0"},
        {"n = 1 gives 0", "5", "3", "1", "0"},
        {"n = 1, e = 1", "9", "1", "1", "0"},
        {"m = 0", "0", "5", "7", "0"},
        {"m >= n as m mod n", "A", "3", "7", "6"},
        {"m < n", "3", "3", "7", "6"},
        {"m far above n", "100000000000000000000000000000000", "2", "3", "1"},
        {"zero modulus", "5", "3", "0", nullptr},
        {"zero modulus, e = 0", "5", "0", "0", nullptr},
        {"negative exponent", "5", "-3", "7", nullptr},
    };
    for (const auto &c : kCases) {
        const BnPtr m = bn_from_hex(c.m), e = bn_from_hex(c.e), n = bn_from_hex(c.n);
        for (const auto &f : kModExps) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            const BnPtr got(f.call(m.get(), e.get(), n.get()));
            if (c.want == nullptr) {
                EXPECT_EQ(got, nullptr) << "got " << bn_to_hex(got.get());
                continue;
            }
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(same(got.get(), bn_from_hex(c.want).get()))
                << "got " << bn_to_hex(got.get()) << ", want " << c.want;
            // A fresh object even when the value equals an argument.
            EXPECT_TRUE(got.get() != m.get() && got.get() != e.get() && got.get() != n.get());
        }
        ERR_clear_error();
    }
}

TEST(RsaExports, DecryptIsEncryptUnderASecondName) {
#if defined(__GNUC__) && !defined(__APPLE__)
    // Through volatile so the compiler cannot decide that two declared
    // functions have different addresses.
    ModExp volatile encrypt = RSA_encrypt;
    ModExp volatile decrypt = RSA_decrypt;
    EXPECT_TRUE(encrypt == decrypt) << "RSA_decrypt is not an alias of RSA_encrypt";
#endif
    const BnPtr m = random_bits(1000), e = random_bits(1024), n = random_bits(1024);
    const BnPtr a(RSA_encrypt(m.get(), e.get(), n.get()));
    const BnPtr b(RSA_decrypt(m.get(), e.get(), n.get()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(same(a.get(), b.get())) << bn_to_hex(a.get()) << " != " << bn_to_hex(b.get());
}

TEST(RsaExports, ConcurrentCallsShareTheirArguments) {
    const BnPtr m = random_bits(1000), e = random_bits(512), n = random_bits(1024);
    const BnPtr want = oracle_mod_exp(m.get(), e.get(), n.get());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const BnPtr got(RSA_encrypt(m.get(), e.get(), n.get()));
                if (!same(got.get(), want.get())) ++wrong;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// --- RSA_gen_keys ------------------------------------------------------------

// Factors n from a key: e * d - 1 is a multiple of phi, so for most bases g
// the chain g^r, g^2r, ... (r the odd part of e * d - 1) reaches 1 through a
// square root of 1 other than +-1, which shares exactly one prime with n.
BnPtr factor_modulus(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr r = mul(e, d);
    BN_sub_word(r.get(), 1);
    int t = 0;
    while (!BN_is_zero(r.get()) && !BN_is_odd(r.get())) {
        BN_rshift1(r.get(), r.get());
        ++t;
    }
    const BnPtr nm1 = copy_of(n);
    BN_sub_word(nm1.get(), 1);
    BnPtr x(BN_new()), y(BN_new());
    for (BN_ULONG base = 2; base < 100 && t > 0; ++base) {
        BN_mod_exp(x.get(), bn_from_word(base).get(), r.get(), n, ctx.get());
        if (BN_is_one(x.get()) || BN_cmp(x.get(), nm1.get()) == 0) continue;
        for (int i = 0; i < t; ++i) {
            BN_mod_sqr(y.get(), x.get(), n, ctx.get());
            if (BN_is_one(y.get())) {
                BN_sub_word(x.get(), 1);
                return oracle_gcd(x.get(), n);
            }
            if (BN_cmp(y.get(), nm1.get()) == 0) break;
            std::swap(x, y);
        }
    }
    return nullptr;
}

void expect_prime_of_512_bits(const BIGNUM *p) {
    EXPECT_EQ(BN_num_bits(p), 512) << bn_to_hex(p);
    EXPECT_TRUE(BN_is_bit_set(p, 510)) << "second highest bit clear: " << bn_to_hex(p);
    BnCtxPtr ctx(BN_CTX_new());
    EXPECT_EQ(BN_check_prime(p, ctx.get(), nullptr), 1) << bn_to_hex(p);
}

void expect_round_trips(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d) {
    std::vector<BnPtr> messages;
    messages.push_back(bn_from_word(0));
    messages.push_back(bn_from_word(1));
    messages.push_back(bn_from_word(2));
    BnPtr nm1 = copy_of(n);
    BN_sub_word(nm1.get(), 1);
    messages.push_back(std::move(nm1));
    for (int i = 0; i < 4; ++i) messages.push_back(random_below(n));
    for (const BnPtr &m : messages) {
        SCOPED_TRACE("m = " + bn_to_hex(m.get()));
        const BnPtr c(RSA_encrypt(m.get(), e, n));
        ASSERT_NE(c, nullptr);
        const BnPtr want = oracle_mod_exp(m.get(), e, n);
        EXPECT_TRUE(same(c.get(), want.get())) << bn_to_hex(c.get());
        const BnPtr back(RSA_decrypt(c.get(), d, n));
        EXPECT_TRUE(same(back.get(), m.get())) << "decrypted to " << bn_to_hex(back.get());
    }
}

TEST(RsaGenKeys, MakesWorkingKeysOfTwo512BitPrimes) {
    const bool accounting = accounting_works();
    const long live_before = g_bn_live.load();
    BnPtr previous_n;
    for (int key = 0; key < 3; ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        // Old values large enough that no new value needs more room, so the
        // count of live numbers must come back exactly.
        BnPtr n = random_bits(2048), d = random_bits(2048), e = random_bits(2048);
        const BnPtr n_old = copy_of(n.get()), d_old = copy_of(d.get()), e_old = copy_of(e.get());
        int32_t result = -1;
        const std::string out =
            capture_stdout([&] { result = RSA_gen_keys(n.get(), d.get(), e.get()); });
        ASSERT_EQ(result, 1);
        EXPECT_EQ(out, "");
        EXPECT_FALSE(same(n.get(), n_old.get()) || same(d.get(), d_old.get()) ||
                     same(e.get(), e_old.get()))
            << "an old value survived";
        EXPECT_EQ(BN_num_bits(n.get()), 1024) << bn_to_hex(n.get());
        EXPECT_EQ(BN_num_bits(e.get()), 1024) << bn_to_hex(e.get());
        EXPECT_TRUE(BN_is_odd(e.get())) << bn_to_hex(e.get());
        EXPECT_FALSE(same(n.get(), previous_n.get())) << "the same modulus twice";

        // With p and q back, everything about e and d is checkable.
        const BnPtr p = factor_modulus(n.get(), e.get(), d.get());
        ASSERT_NE(p, nullptr) << "n does not factor with (e, d): e * d is not 1 modulo phi";
        BnCtxPtr ctx(BN_CTX_new());
        BnPtr q(BN_new()), rem(BN_new());
        BN_div(q.get(), rem.get(), n.get(), p.get(), ctx.get());
        ASSERT_TRUE(BN_is_zero(rem.get()));
        expect_prime_of_512_bits(p.get());
        expect_prime_of_512_bits(q.get());
        BN_sub_word(p.get(), 1);
        BN_sub_word(q.get(), 1);
        const BnPtr phi = mul(p.get(), q.get());
        EXPECT_LT(BN_cmp(e.get(), phi.get()), 0) << "e >= phi";
        EXPECT_TRUE(BN_is_one(oracle_gcd(e.get(), phi.get()).get()));
        const BnPtr want_d = oracle_inverse(e.get(), phi.get());
        EXPECT_TRUE(same(d.get(), want_d.get()))
            << "d = " << bn_to_hex(d.get()) << ", want " << bn_to_hex(want_d.get());

        expect_round_trips(n.get(), e.get(), d.get());
        previous_n = std::move(n);
    }
    previous_n.reset();
    if (accounting) {
        EXPECT_EQ(g_bn_live.load(), live_before) << "big numbers or contexts were not released";
    }
}

// --- Failures of OpenSSL -----------------------------------------------------

void expect_failed_keys(RandomAnswer answer, bool primes_made) {
    const bool accounting = accounting_works();
    BnPtr n = random_bits(2048), d = random_bits(2048), e = random_bits(2048);
    const BnPtr d_old = copy_of(d.get());
    const long live_before = g_bn_live.load();
    int32_t result = -1;
    std::string out;
    {
        RandomSwap random(std::move(answer));
        out = capture_stdout([&] { result = RSA_gen_keys(n.get(), d.get(), e.get()); });
        EXPECT_GT(random.refusals(), 0);
    }
    ERR_clear_error();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(same(d.get(), d_old.get())) << "d changed to " << bn_to_hex(d.get());
    if (primes_made) {
        // The failure struck after the primes: the modulus is already there.
        EXPECT_EQ(BN_num_bits(n.get()), 1024);
    }
    if (accounting) {
        EXPECT_EQ(g_bn_live.load(), live_before) << "big numbers or contexts were not released";
    }
}

TEST(RsaGenKeys, FailingRandomSourceFailsThePrimes) {
    expect_failed_keys(RandomPolicy::fail_always(), false);
}

TEST(RsaGenKeys, FailingDrawOfTheExponentFailsTheKey) {
    // Only the 1024-bit draw of e asks for 128 bytes at once; the 512-bit
    // primes and their tests ask for 64.
    expect_failed_keys(RandomPolicy::refuse_size(1024 / 8), true);
}

// Runs |call| with the k-th BN allocation failing, for k = 1, 2, ... until a
// run sees no failure. |call| returns whether it reported success and checks
// its own result. No run may leave a number or context behind, and at least
// one injected failure must be reported.
template <typename Call>
void fail_each_allocation(Call call, long limit = 2000) {
    const long live_before = g_bn_live.load();
    int reported = 0;
    for (long k = 1; k <= limit; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        g_failures = 0;
        g_fail_countdown = k;
        const bool ok = call();
        const bool injected = g_failures.load() != 0;
        g_fail_countdown = 0;
        ERR_clear_error();
        EXPECT_EQ(g_bn_live.load(), live_before) << "big numbers or contexts were not released";
        if (!ok) ++reported;
        if (!injected) {
            EXPECT_TRUE(ok) << "failed with no failure injected";
            EXPECT_GT(reported, 0) << "no injected failure was reported";
            return;
        }
    }
    ADD_FAILURE() << "more than " << limit << " allocations";
}

TEST(RsaFailures, ExponentiationReturnsNullOrTheRightValue) {
    if (!accounting_works()) GTEST_SKIP() << kNoAccounting;
    for (int bits : {64, 512}) {
        const BnPtr m = random_bits(bits), e = random_bits(bits), n = random_bits(bits);
        const BnPtr want = oracle_mod_exp(m.get(), e.get(), n.get());
        fail_each_allocation([&] {
            const BnPtr got(rsa_mod_exp(m.get(), e.get(), n.get()));
            EXPECT_TRUE(got == nullptr || same(got.get(), want.get()))
                << "wrong value " << bn_to_hex(got.get());
            return got != nullptr;
        });
    }
}

TEST(RsaFailures, GcdLeavesItsResultAloneOnFailure) {
    if (!accounting_works()) GTEST_SKIP() << kNoAccounting;
    const BnPtr a = random_bits(512), b = random_bits(500);
    const BnPtr want = oracle_gcd(a.get(), b.get());
    const BnPtr sentinel = bn_from_word(0xDEAD);
    BnPtr g = copy_of(sentinel.get());
    fail_each_allocation([&] {
        BN_copy(g.get(), sentinel.get());
        const int result = rsa_gcd(g.get(), a.get(), b.get());
        EXPECT_TRUE(same(g.get(), result == 1 ? want.get() : sentinel.get())) << bn_to_hex(g.get());
        return result == 1;
    });
}

TEST(RsaFailures, InverseLeavesItsResultAloneOnFailure) {
    if (!accounting_works()) GTEST_SKIP() << kNoAccounting;
    // Large enough for the result to need more room than the sentinel has,
    // so a failure while writing it would show.
    BnPtr n = random_bits(512), b;
    do {
        b = random_below(n.get());
    } while (!oracle_inverse(b.get(), n.get()));
    const BnPtr want = oracle_inverse(b.get(), n.get());
    const BnPtr sentinel = bn_from_word(0xDEAD);
    BnPtr res = copy_of(sentinel.get());
    fail_each_allocation([&] {
        BN_copy(res.get(), sentinel.get());
        int result = -1;
        const std::string out =
            capture_stdout([&] { result = rsa_mod_inverse(res.get(), b.get(), n.get()); });
        EXPECT_EQ(out, "") << "a failure is not a missing inverse";
        EXPECT_TRUE(same(res.get(), result == 1 ? want.get() : sentinel.get()))
            << bn_to_hex(res.get());
        return result == 1;
    });
}

// The last BN allocations of a key are the final inverse's, since nothing
// follows it. With the random source a fixed stream every run asks for the
// same allocations, so the run is counted once and then repeated with one of
// its last allocations failing: the inverse fails after n and e are made, and
// the call must still end with 0 and d as it was.
TEST(RsaFailures, KeyGenerationReturnsZeroWhenTheFinalInverseFails) {
    if (!accounting_works()) GTEST_SKIP() << kNoAccounting;
    constexpr uint64_t kSeed = 0x5EED;
    auto generate = [&](long fail_at, BnPtr &n, BnPtr &d, BnPtr &e) {
        RandomSwap random(RandomPolicy::stream(kSeed));
        g_failures = 0;
        g_bn_requests = 0;
        g_fail_countdown = fail_at;
        const int32_t result = RSA_gen_keys(n.get(), d.get(), e.get());
        g_fail_countdown = 0;
        ERR_clear_error();
        return result;
    };
    // Numbers with room for any new value, so that no run grows them and
    // every run asks for the same allocations.
    BnPtr n = random_bits(2048), d = random_bits(2048), e = random_bits(2048);
    ASSERT_EQ(generate(0, n, d, e), 1);
    const long total = g_bn_requests.load();
    const BnPtr n_want = copy_of(n.get()), e_want = copy_of(e.get());
    for (long back = 0; back < 4; ++back) {
        SCOPED_TRACE("allocation " + std::to_string(total - back) + " of " + std::to_string(total) +
                     " fails");
        BnPtr n2 = random_bits(2048), d2 = random_bits(2048), e2 = random_bits(2048);
        const BnPtr d_old = copy_of(d2.get());
        const long live_before = g_bn_live.load();
        const std::string out =
            capture_stdout([&] { EXPECT_EQ(generate(total - back, n2, d2, e2), 0); });
        ASSERT_EQ(g_failures.load(), 1) << "the run did not repeat the counted one";
        EXPECT_EQ(out, "") << "a failure is not a missing inverse";
        EXPECT_TRUE(same(n2.get(), n_want.get()) && same(e2.get(), e_want.get()))
            << "the failure struck before the inverse";
        EXPECT_TRUE(same(d2.get(), d_old.get())) << "d changed to " << bn_to_hex(d2.get());
        EXPECT_EQ(g_bn_live.load(), live_before) << "big numbers or contexts were not released";
    }
}

TEST(RsaFailures, KeyGenerationReturnsZeroAndKeepsD) {
    if (!accounting_works()) GTEST_SKIP() << kNoAccounting;
    BnPtr n = random_bits(2048), d = random_bits(2048), e = random_bits(2048);
    const BnPtr d_old = copy_of(d.get());
    const long live_before = g_bn_live.load();
    // The first allocations are the call's own numbers and context, then
    // the prime generator's; each must end the call with 0.
    for (long k = 1; k <= 8; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        g_failures = 0;
        g_fail_countdown = k;
        const int32_t result = RSA_gen_keys(n.get(), d.get(), e.get());
        g_fail_countdown = 0;
        ERR_clear_error();
        ASSERT_EQ(g_failures.load(), 1);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(same(d.get(), d_old.get())) << "d changed to " << bn_to_hex(d.get());
        EXPECT_EQ(g_bn_live.load(), live_before) << "big numbers or contexts were not released";
    }
}

}  // namespace
