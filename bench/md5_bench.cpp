// The library's MD5 against OpenSSL's, which runs hand-written assembly on
// the common targets: the pair shows what the portable transform costs.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "dazorid32.h"

namespace {

// Arbitrary but fixed bytes: MD5's speed does not depend on them.
std::vector<unsigned char> message(int64_t size) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    uint32_t x = 0x2545f491;
    for (auto &byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<unsigned char>(x);
    }
    return bytes;
}

void BM_MD5Digest(benchmark::State &state) {
    const auto data = message(state.range(0));
    unsigned char digest[16];
    for (auto _ : state) {
        MD5Digest(data.data(), static_cast<uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EVP_md5(benchmark::State &state) {
    const auto data = message(state.range(0));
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
    for (const int64_t size : {int64_t{64}, int64_t{1} << 10, int64_t{16} << 10, int64_t{1} << 20,
                               int64_t{64} << 20}) {
        b->Arg(size);
    }
}

BENCHMARK(BM_MD5Digest)->Apply(sizes);
BENCHMARK(BM_EVP_md5)->Apply(sizes);

}  // namespace
