// SPDX-License-Identifier: Apache-2.0
// Every export, and the internal routines that allocate, called many times
// over their main and failure paths: the heap in use must not grow.
//
// The bytes in use are read from the sanitizer's allocator when there is one,
// otherwise from glibc's mallinfo2, after a first round has let OpenSSL make
// its one-time state (random generator, error queue). Under LeakSanitizer a
// leak check runs as well, and valgrind's memcheck runs this program in CI.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "dazorid32.h"
#include "rsa/rsa.h"
#include "bignum.h"
#include "bytes.h"
#include "capture.h"
#include "files.h"
#include "random.h"
#include "text/base64.h"

// Which allocator counts the bytes in use, and whether LeakSanitizer is in.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define DAZORID32_LSAN 1
#elif __has_feature(thread_sanitizer)
#define DAZORID32_SANITIZER_HEAP 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define DAZORID32_LSAN 1
#elif defined(__SANITIZE_THREAD__)
#define DAZORID32_SANITIZER_HEAP 1
#endif
#ifdef DAZORID32_LSAN
#define DAZORID32_SANITIZER_HEAP 1
#include <sanitizer/lsan_interface.h>
#endif

#ifdef DAZORID32_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define DAZORID32_MALLINFO2 1
#endif

namespace {

using namespace dazorid32::test;
using dazorid32::detail::base64_encode;
using dazorid32::detail::base64_encode_line;
using dazorid32::detail::rsa_gcd;
using dazorid32::detail::rsa_mod_exp;
using dazorid32::detail::rsa_mod_inverse;

// Bytes the program has allocated and not freed, or -1 where that cannot be
// read.
long long heap_in_use() {
#if defined(DAZORID32_SANITIZER_HEAP)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(DAZORID32_MALLINFO2)
    return static_cast<long long>(mallinfo2().uordblks);
#else
    return -1;
#endif
}

// A leak of the smallest heap block in every one of a few hundred calls
// stands well above this.
constexpr long long kSlack = 4096;

// Runs |rounds| rounds twice and checks that the second pass, which finds
// OpenSSL's state and the allocator's caches as the first left them, ends
// with no more heap in use than it began with.
template <typename Round>
void expect_no_growth(int rounds, Round round) {
    long long before = 0;
    for (int pass = 0; pass < 2; ++pass) {
        before = heap_in_use();
        for (int i = 0; i < rounds; ++i) {
            round(pass * rounds + i);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    const long long after = heap_in_use();
    if (before >= 0) {
        EXPECT_LE(after - before, kSlack)
            << rounds << " rounds: " << before << " -> " << after << " bytes in use";
    }
#ifdef DAZORID32_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks, see above";
#endif
}

DESede_key_schedule fresh_record(DES_cblock (&keys)[3]) {
    DESede_key_schedule record;
    for (DES_cblock &key : keys) EXPECT_EQ(des_random_key(&key), 1);
    EXPECT_EQ(DESede_set_key(&record, &keys[0], &keys[1], &keys[2]), 1);
    return record;
}

TEST(Leaks, DesKeysBuffersAndKeyText) {
    TempDir dir;
    const std::string existing = (dir / "existing.key").string();
    const std::string missing_dir = (dir / "no-such-dir" / "k").string();
    DESede_key_schedule loaded;
    DESede_get_key(existing.c_str(), &loaded);
    const Bytes message = random_bytes(300);
    DES_cblock weak;
    std::memset(weak, 0x01, sizeof weak);

    expect_no_growth(2000, [&](int i) {
        DES_cblock keys[3];
        const DESede_key_schedule record = fresh_record(keys);
        DES_key_schedule schedule;
        ASSERT_EQ(des_set_key_checked(&keys[0], &schedule), 0);
        ASSERT_EQ(des_set_key_checked(&weak, &schedule), -2);
        ASSERT_EQ(DESede_set_key(&loaded, &keys[0], &weak, &keys[2]), 0);

        // Every length from 0 to 299 in turn, between two buffers and in place.
        const size_t length = static_cast<size_t>(i) % message.size();
        Bytes in(message.begin(), message.begin() + static_cast<long>(length));
        in.resize(length + 8);
        Bytes out(length + 8);
        int32_t len = static_cast<int32_t>(length);
        DESede_encrypt(record, in.data(), out.data(), &len);
        ASSERT_EQ(DESede_decrypt(record, out.data(), out.data(), &len),
                  static_cast<int32_t>(length));
        ASSERT_EQ(0, std::memcmp(out.data(), message.data(), length));
        // Refused ciphertexts: a length that is no block multiple, and wrong
        // keys (which pass by chance once in 32 tries).
        len = 5;
        ASSERT_EQ(DESede_decrypt(record, out.data(), out.data(), &len), -1);
        len = static_cast<int32_t>(length);
        DESede_encrypt(record, in.data(), out.data(), &len);
        DES_cblock other[3];
        DESede_decrypt(fresh_record(other), out.data(), out.data(), &len);

        char text[33];
        DESede_genkey(text);
        ASSERT_EQ(text[32], '\n');

        // The key file: loaded from an existing file each round, created anew
        // every tenth, and neither possible under a missing directory.
        DESede_get_key(existing.c_str(), &loaded);
        if (i % 10 == 0) {
            const std::string fresh = (dir / ("fresh-" + std::to_string(i))).string();
            DESede_get_key(fresh.c_str(), &loaded);
        }
        const std::string printed =
            capture_stdout([&] { DESede_get_key(missing_dir.c_str(), &loaded); });
        ASSERT_EQ(printed, "Key error -1\nKey error -1\nKey error -1\n");
    });
}

TEST(Leaks, FailingRandomSource) {
    TempDir dir;
    expect_no_growth(500, [&](int i) {
        RandomSwap failing(RandomPolicy::fail_always());
        DES_cblock key;
        ASSERT_EQ(des_random_key(&key), 0);
        char text[33] = "x";
        DESede_genkey(text);
        ASSERT_EQ(text[0], '\0');
        DESede_key_schedule keys;
        const std::string name = (dir / std::to_string(i)).string();
        capture_stdout([&] { DESede_get_key(name.c_str(), &keys); });
        if (i % 50 == 0) {
            BnPtr n(BN_new()), d(BN_new()), e(BN_new());
            ASSERT_EQ(RSA_gen_keys(n.get(), d.get(), e.get()), 0);
        }
    });
}

TEST(Leaks, Md5DigestAndPrint) {
    const Bytes message = random_bytes(5000);
    expect_no_growth(2000, [&](int i) {
        const size_t length = static_cast<size_t>(i) * 7 % message.size();
        unsigned char digest[16];
        MD5Digest(message.data(), static_cast<uint32_t>(length), digest);
        const unsigned char abc[] = "abc";
        MD5Digest(abc, 3, digest);
        ASSERT_EQ(capture_stdout([&] { MD5Print(digest); }), "900150983cd24fb0d6963f7d28e17f72");
    });
}

TEST(Leaks, Base64Encoder) {
    const Bytes data = random_bytes(1000);
    expect_no_growth(3000, [&](int i) {
        const int32_t length = i % 1000 - 10;  // the empty text for -10 to 0
        char *text = nullptr;
        const int32_t result = base64_encode(data.data(), length, &text);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(result, static_cast<int32_t>(std::strlen(text)));
        std::free(text);
        char *line = nullptr;
        const int32_t piece = i % 64;  // past 57 refused, with nothing allocated
        const int32_t got = base64_encode_line(data.data(), piece, &line);
        ASSERT_EQ(got<0, piece> 57);
        std::free(line);
    });
}

TEST(Leaks, RsaArithmetic) {
    // A 512-bit modulus and a 64-bit exponent keep the loop cheap; e and phi
    // are not checked for a common factor, since the inverse's failure path
    // is wanted as well.
    const BnPtr n = bn_from_hex(
        "C5A4F1D3B08E4E3B6A7F0F0B6D3E2A19F1C3B5D7E9F1A3C5B7D9E1F3A5C7B9D1"
        "E3F5A7C9B1D3E5F7A9C1B3D5E7F9A1C3B5D7E9F1A3C5B7D9E1F3A5C7B9D1E3F7");
    const BnPtr e = bn_from_hex("F1E2D3C4B5A69788");
    const BnPtr zero(BN_new());
    BN_zero(zero.get());
    expect_no_growth(1000, [&](int i) {
        BnPtr m(BN_new());
        ASSERT_EQ(BN_set_word(m.get(), static_cast<BN_ULONG>(i) * 2654435761u), 1);
        BnPtr c(RSA_encrypt(m.get(), e.get(), n.get()));
        BnPtr again(RSA_decrypt(m.get(), e.get(), n.get()));
        ASSERT_TRUE(c && again);
        ASSERT_EQ(BN_cmp(c.get(), again.get()), 0);
        BnPtr none(rsa_mod_exp(m.get(), e.get(), zero.get()));  // outside the domain
        BnPtr one(rsa_mod_exp(m.get(), zero.get(), n.get()));
        ASSERT_TRUE(one && BN_is_one(one.get()));

        BnPtr g(BN_new()), inverse(BN_new());
        ASSERT_EQ(rsa_gcd(g.get(), c.get(), n.get()), 1);
        BN_set_word(m.get(), static_cast<BN_ULONG>(i) * 6 + 2);  // even, so no inverse mod 2^k
        BnPtr power_of_two(BN_new());
        BN_set_bit(power_of_two.get(), 100);
        const std::string printed =
            capture_stdout([&] { rsa_mod_inverse(inverse.get(), m.get(), power_of_two.get()); });
        ASSERT_EQ(printed, "b has no inverse modulo n.\n");
        BN_add_word(m.get(), 1);
        ASSERT_EQ(rsa_mod_inverse(inverse.get(), m.get(), power_of_two.get()), 1);
    });
}

TEST(Leaks, RsaKeyGeneration) {
    expect_no_growth(20, [&](int i) {
        BnPtr n(BN_new()), d(BN_new()), e(BN_new()), m(BN_new());
        ASSERT_EQ(RSA_gen_keys(n.get(), d.get(), e.get()), 1);
        ASSERT_EQ(BN_set_word(m.get(), static_cast<BN_ULONG>(i) + 2), 1);
        BnPtr c(RSA_encrypt(m.get(), e.get(), n.get()));
        ASSERT_TRUE(c);
        BnPtr back(RSA_decrypt(c.get(), d.get(), n.get()));
        ASSERT_TRUE(back);
        ASSERT_EQ(BN_cmp(back.get(), m.get()), 0);
    });
}

}  // namespace
