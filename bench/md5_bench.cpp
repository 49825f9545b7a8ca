// SPDX-License-Identifier: Apache-2.0
// The library's MD5 against OpenSSL's, which runs hand-written assembly on
// the common targets: the pair shows what the portable transform costs.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "common.h"
#include "dazorid32.h"

namespace {

using dazorid32::bench::fixed_bytes;

void BM_MD5Digest(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0));
    unsigned char digest[16];
    for (auto _ : state) {
        // The length is passed as 32 bits; the largest size registered below, 64 MiB or 67108864
        // bytes, fits.
        MD5Digest(data.data(), static_cast<uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EVP_md5(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0));
    // Room for the longest digest EVP supports; MD5 fills 16 bytes and sets size to 16.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark *b) {
    // Small sizes bring out the fixed cost of a call. MD5 appends at least 9 bytes, so 64 bytes of
    // data take two 64-byte blocks, twice the data, while 1024 bytes take 17 blocks instead of 16.
    for (const int64_t size : {int64_t{64}, int64_t{1} << 10, int64_t{16} << 10, int64_t{1} << 20,
                               int64_t{64} << 20}) {
        b->Arg(size);
    }
}

// Both in alternation: the ratio that holds on a busy machine.
void BM_paired_MD5Digest_vs_EVP_md5(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Both sides can write to the same digest because they run in turn, not at once.
    dazorid32::bench::paired(
        state, [&] { MD5Digest(data.data(), static_cast<uint32_t>(data.size()), digest); },
        [&] { EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr); });
    // Counts the data once although each iteration hashes it twice, since the helper reports only
    // our time as the iteration time.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_MD5Digest)->Apply(sizes);
BENCHMARK(BM_EVP_md5)->Apply(sizes);
BENCHMARK(BM_paired_MD5Digest_vs_EVP_md5)->Apply(sizes)->UseManualTime();

}  // namespace
