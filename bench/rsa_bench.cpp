// SPDX-License-Identifier: Apache-2.0
// Textbook RSA next to OpenSSL. Key generation is the one with a goal: our
// keys cost two 512-bit primes, as OpenSSL's 1024-bit keys do, so drawing e,
// the gcd and the inverse must stay a small part of the median time.
//
// The time of one key is dominated by how many candidates the two prime
// searches happen to test, so each key is one repetition of one iteration and
// the median over many keys is the figure to compare (the "_median" rows).
// Measured one after the other, the two medians also differ by any drift in
// the machine's load, so BM_RSA_gen_keys_paired makes the keys in alternation
// and reports both medians and their ratio as counters (speed_ratio is
// OpenSSL's median time over ours, so the time ratio is its inverse).
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "common.h"
#include "dazorid32.h"
#include "rsa/rsa.h"

namespace {

constexpr int kKeys = 300;

struct Numbers {
    BIGNUM *n = BN_new(), *d = BN_new(), *e = BN_new();
    Numbers() = default;
    Numbers(const Numbers &) = delete;
    Numbers &operator=(const Numbers &) = delete;
    ~Numbers() {
        BN_free(n);
        BN_free(d);
        BN_free(e);
    }
};

void BM_RSA_gen_keys(benchmark::State &state) {
    Numbers key;
    for (auto _ : state) {
        if (RSA_gen_keys(key.n, key.d, key.e) != 1) {
            state.SkipWithError("RSA_gen_keys failed");
            break;
        }
    }
}

void BM_RSA_generate_key_ex(benchmark::State &state) {
    BIGNUM *f4 = BN_new();
    BN_set_word(f4, RSA_F4);
    for (auto _ : state) {
        RSA *rsa = RSA_new();
        const int ok = RSA_generate_key_ex(rsa, 1024, f4, nullptr);
        RSA_free(rsa);
        if (ok != 1) {
            state.SkipWithError("RSA_generate_key_ex failed");
            break;
        }
    }
    BN_free(f4);
}

BENCHMARK(BM_RSA_gen_keys)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kKeys)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RSA_generate_key_ex)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kKeys)
    ->ReportAggregatesOnly(true);

void BM_RSA_gen_keys_paired(benchmark::State &state) {
    Numbers key;
    BIGNUM *f4 = BN_new();
    BN_set_word(f4, RSA_F4);
    bool failed = false;
    dazorid32::bench::paired(
        state, [&] { failed |= RSA_gen_keys(key.n, key.d, key.e) != 1; },
        [&] {
            RSA *rsa = RSA_new();
            failed |= RSA_generate_key_ex(rsa, 1024, f4, nullptr) != 1;
            RSA_free(rsa);
        });
    BN_free(f4);
    if (failed) state.SkipWithError("key generation failed");
}

BENCHMARK(BM_RSA_gen_keys_paired)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2 * kKeys)
    ->UseManualTime();

// One key for the exponentiations and the Euclid steps below.
const Numbers &fixed_key() {
    static Numbers key;
    static const bool made = RSA_gen_keys(key.n, key.d, key.e) == 1;
    (void)made;
    return key;
}

BIGNUM *message_below(const BIGNUM *n) {
    BIGNUM *m = BN_new();
    BN_rand_range(m, n);
    return m;
}

// The exponent is e, which always has exactly 1024 bits.
void BM_RSA_encrypt_1024(benchmark::State &state) {
    const Numbers &key = fixed_key();
    BIGNUM *m = message_below(key.n);
    for (auto _ : state) {
        BIGNUM *c = RSA_encrypt(m, key.e, key.n);
        if (c == nullptr) {
            state.SkipWithError("RSA_encrypt failed");
            break;
        }
        BN_free(c);
    }
    BN_free(m);
}

void BM_BN_mod_exp_1024(benchmark::State &state) {
    const Numbers &key = fixed_key();
    BIGNUM *m = message_below(key.n);
    BIGNUM *c = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : state) {
        if (BN_mod_exp(c, m, key.e, key.n, ctx) != 1) {
            state.SkipWithError("BN_mod_exp failed");
            break;
        }
    }
    BN_CTX_free(ctx);
    BN_free(c);
    BN_free(m);
}

BENCHMARK(BM_RSA_encrypt_1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BN_mod_exp_1024)->Unit(benchmark::kMicrosecond);

// What one accepted e costs on top of the primes: gcd(e, phi) and the
// inverse, with n standing in for phi (the same size; e < phi < n, and e is
// coprime to n unless it is a multiple of p or q).
void BM_rsa_gcd_1024(benchmark::State &state) {
    const Numbers &key = fixed_key();
    BIGNUM *g = BN_new();
    for (auto _ : state) {
        if (dazorid32::detail::rsa_gcd(g, key.e, key.n) != 1) {
            state.SkipWithError("rsa_gcd failed");
            break;
        }
    }
    BN_free(g);
}

void BM_BN_gcd_1024(benchmark::State &state) {
    const Numbers &key = fixed_key();
    BIGNUM *g = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : state) {
        if (BN_gcd(g, key.e, key.n, ctx) != 1) {
            state.SkipWithError("BN_gcd failed");
            break;
        }
    }
    BN_CTX_free(ctx);
    BN_free(g);
}

void BM_rsa_mod_inverse_1024(benchmark::State &state) {
    const Numbers &key = fixed_key();
    BIGNUM *inverse = BN_new();
    for (auto _ : state) {
        if (dazorid32::detail::rsa_mod_inverse(inverse, key.e, key.n) != 1) {
            state.SkipWithError("rsa_mod_inverse failed");
            break;
        }
    }
    BN_free(inverse);
}

void BM_BN_mod_inverse_1024(benchmark::State &state) {
    const Numbers &key = fixed_key();
    BIGNUM *inverse = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : state) {
        if (BN_mod_inverse(inverse, key.e, key.n, ctx) == nullptr) {
            state.SkipWithError("BN_mod_inverse failed");
            break;
        }
    }
    BN_CTX_free(ctx);
    BN_free(inverse);
}

BENCHMARK(BM_rsa_gcd_1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BN_gcd_1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rsa_mod_inverse_1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BN_mod_inverse_1024)->Unit(benchmark::kMicrosecond);

}  // namespace
