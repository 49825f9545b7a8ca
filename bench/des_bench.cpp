// SPDX-License-Identifier: Apache-2.0
// DESede_encrypt and DESede_decrypt against the two OpenSSL routes a user
// would take instead: EVP DES-EDE3-CBC with padding off, and a direct
// DES_ede3_cbc_encrypt call. All three encrypt the same plaintext size; the
// library adds its padding block and the by-value copy of the key record.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "common.h"
#include "dazorid32.h"

namespace {

using dazorid32::bench::fixed_bytes;

// Input for one benchmark run: three random keys in the two forms the routes take, 24 raw bytes
// for EVP and expanded schedules for the library and the direct call, so all of them work under
// the same keys.
struct Fixture {
    unsigned char key[24];
    DESede_key_schedule keys;
    std::vector<unsigned char> in, out;

    // Both buffers hold 8 bytes more than the measured size, because DESede_encrypt writes its
    // padding behind the plaintext in the input and returns a ciphertext longer by that block: 64
    // bytes in, 72 out.
    explicit Fixture(int64_t size) : in(fixed_bytes(size + 8)), out(static_cast<size_t>(size) + 8) {
        for (int i = 0; i < 3; ++i) {
            DES_cblock block;
            des_random_key(&block);
            std::memcpy(key + 8 * i, block, 8);
        }
        // DES_cblock is an array of 8 bytes, so key i starts at offset 8 * i, and at(2) covers
        // bytes 16 to 23.
        auto at = [&](int i) { return reinterpret_cast<DES_cblock *>(key + 8 * i); };
        DESede_set_key(&keys, at(0), at(1), at(2));
    }
};

void BM_DESede_encrypt(benchmark::State &state) {
    Fixture f(state.range(0));
    for (auto _ : state) {
        // DESede_encrypt replaces the length with the padded one, so it is set afresh each round;
        // carried over, 64 would become 72 and outgrow the buffers.
        int32_t len = static_cast<int32_t>(state.range(0));
        DESede_encrypt(f.keys, f.in.data(), f.out.data(), &len);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    // Counts the plaintext only. The extra padding block weighs on the 64-byte rate, one block in
    // nine, and fades at larger sizes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DESede_decrypt(benchmark::State &state) {
    Fixture f(state.range(0));
    // A real ciphertext, so that every round sees valid padding.
    int32_t cipher_len = static_cast<int32_t>(state.range(0)) - 8;
    std::vector<unsigned char> cipher(f.out.size());
    // Starting 8 bytes short makes the padded ciphertext exactly range(0) bytes: for 64, 56 bytes
    // of text plus 8 of padding.
    DESede_encrypt(f.keys, f.in.data(), cipher.data(), &cipher_len);
    for (auto _ : state) {
        int32_t len = cipher_len;
        benchmark::DoNotOptimize(DESede_decrypt(f.keys, cipher.data(), f.out.data(), &len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Decryption runs on the random input too: with padding off, whole blocks of arbitrary bytes
// decrypt without error.
void evp(benchmark::State &state, int encrypt) {
    Fixture f(state.range(0));
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {0};
    for (auto _ : state) {
        int n = 0, tail = 0;
        // Each round initialises the context again, which restarts the chain from the IV and
        // includes EVP's key setup in the time. Padding is switched off after the init because the
        // setting applies to the cipher chosen there.
        if (EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, f.key, iv, encrypt) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
            EVP_CipherUpdate(ctx, f.out.data(), &n, f.in.data(),
                             static_cast<int>(state.range(0))) != 1 ||
            EVP_CipherFinal_ex(ctx, f.out.data() + n, &tail) != 1) {
            state.SkipWithError("EVP DES-EDE3-CBC failed");
            break;
        }
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EVP_des_ede3_cbc_encrypt(benchmark::State &state) { evp(state, 1); }
void BM_EVP_des_ede3_cbc_decrypt(benchmark::State &state) { evp(state, 0); }

void direct(benchmark::State &state, int direction) {
    Fixture f(state.range(0));
    for (auto _ : state) {
        // DES_ede3_cbc_encrypt writes the last ciphertext block back into the IV, so each round
        // needs a fresh one to start the same chain.
        DES_cblock iv = {0};
        DES_ede3_cbc_encrypt(f.in.data(), f.out.data(), static_cast<long>(state.range(0)),
                             &f.keys.K1, &f.keys.K2, &f.keys.K3, &iv, direction);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DES_ede3_cbc_encrypt(benchmark::State &state) { direct(state, DES_ENCRYPT); }
void BM_DES_ede3_cbc_decrypt(benchmark::State &state) { direct(state, DES_DECRYPT); }

// In alternation with each peer, on the same buffers: the ratios that hold on
// a busy machine. range(1) picks the peer: 0 EVP, 1 DES_ede3_cbc_encrypt.
void paired(benchmark::State &state, int direction) {
    Fixture f(state.range(0));
    const int length = static_cast<int>(state.range(0));
    std::vector<unsigned char> cipher(f.out.size());
    // As in BM_DESede_decrypt, the padded result comes to exactly length bytes, so both sides
    // decrypt the same amount.
    int32_t cipher_len = length - 8;
    DESede_encrypt(f.keys, f.in.data(), cipher.data(), &cipher_len);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char zero[8] = {0};
    auto ours = [&] {
        // A local copy, since the call overwrites it. When encrypting, the padding lands behind
        // the first length bytes of f.in, so the peer's input stays unchanged.
        int32_t len = direction == DES_ENCRYPT ? length : cipher_len;
        if (direction == DES_ENCRYPT) {
            DESede_encrypt(f.keys, f.in.data(), f.out.data(), &len);
        } else {
            DESede_decrypt(f.keys, cipher.data(), f.out.data(), &len);
        }
    };
    // The peers read what the library reads: the plaintext when encrypting, the prepared
    // ciphertext when decrypting.
    const unsigned char *source = direction == DES_ENCRYPT ? f.in.data() : cipher.data();
    auto evp_peer = [&] {
        int n = 0, tail = 0;
        EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, f.key, zero, direction == DES_ENCRYPT);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, f.out.data(), &n, source, length);
        EVP_CipherFinal_ex(ctx, f.out.data() + n, &tail);
    };
    auto direct_peer = [&] {
        DES_cblock iv = {0};
        DES_ede3_cbc_encrypt(source, f.out.data(), length, &f.keys.K1, &f.keys.K2, &f.keys.K3, &iv,
                             direction);
    };
    if (state.range(1) == 0) {
        dazorid32::bench::paired(state, ours, evp_peer);
    } else {
        dazorid32::bench::paired(state, ours, direct_peer);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_paired_DESede_encrypt(benchmark::State &state) { paired(state, DES_ENCRYPT); }
void BM_paired_DESede_decrypt(benchmark::State &state) { paired(state, DES_DECRYPT); }

// A key text: three keys drawn from the random source and checked, then
// written as base64, as a user gets one.
void BM_DESede_genkey(benchmark::State &state) {
    // 24 key bytes make 32 base64 characters, and a newline fills the 33rd place.
    char text[33];
    for (auto _ : state) {
        DESede_genkey(text);
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    // Gives 64 bytes, 1 KiB, 16 KiB, 256 KiB and 4 MiB; the next step, 64 MiB, is past the limit.
    // All are multiples of 8, as the unpadded peers require.
    for (int64_t size = 64; size <= (int64_t{16} << 20); size *= 16) b->Arg(size);
}

BENCHMARK(BM_DESede_encrypt)->Apply(sizes);
BENCHMARK(BM_EVP_des_ede3_cbc_encrypt)->Apply(sizes);
BENCHMARK(BM_DES_ede3_cbc_encrypt)->Apply(sizes);
BENCHMARK(BM_DESede_decrypt)->Apply(sizes);
BENCHMARK(BM_EVP_des_ede3_cbc_decrypt)->Apply(sizes);
BENCHMARK(BM_DES_ede3_cbc_decrypt)->Apply(sizes);
BENCHMARK(BM_DESede_genkey);

void paired_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"size", "peer"});
    for (int64_t peer : {0, 1}) {
        // The order of the arguments matters: paired reads the size from range(0) and the peer
        // from range(1).
        for (int64_t size = 64; size <= (int64_t{16} << 20); size *= 16) b->Args({size, peer});
    }
}

// Manual time is needed because the shared helper reports only the library's share of each
// iteration.
BENCHMARK(BM_paired_DESede_encrypt)->Apply(paired_sizes)->UseManualTime();
BENCHMARK(BM_paired_DESede_decrypt)->Apply(paired_sizes)->UseManualTime();

}  // namespace
