// SPDX-License-Identifier: Apache-2.0
// The library's base64 encoder against EVP_EncodeBlock, the OpenSSL routine a
// user would call instead. Both sides make a new text each time round:
// base64_encode allocates its result, so the EVP side allocates its output
// with malloc as well, and the ratio compares equal work.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "common.h"
#include "text/base64.h"

namespace {

using dazorid32::bench::fixed_bytes;

void BM_base64_encode(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0), 0x9e3779b9);
    for (auto _ : state) {
        char *text = nullptr;
        const int32_t length =
            dazorid32::detail::base64_encode(data.data(), static_cast<int32_t>(data.size()), &text);
        if (length < 0) {
            state.SkipWithError("base64_encode failed");
            break;
        }
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
        std::free(text);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EVP_EncodeBlock(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0), 0x9e3779b9);
    const size_t room = 4 * ((data.size() + 2) / 3) + 1;
    for (auto _ : state) {
        auto *text = static_cast<unsigned char *>(std::malloc(room));
        if (text == nullptr) {
            state.SkipWithError("malloc failed");
            break;
        }
        EVP_EncodeBlock(text, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
        std::free(text);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark *b) {
    for (const int64_t size :
         {int64_t{1} << 10, int64_t{64} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
        b->Arg(size);
    }
}

// Both in alternation, each making a new text: the ratio that holds on a
// busy machine.
void BM_paired_base64_encode_vs_EVP_EncodeBlock(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0), 0x9e3779b9);
    const size_t room = 4 * ((data.size() + 2) / 3) + 1;
    dazorid32::bench::paired(
        state,
        [&] {
            char *text = nullptr;
            dazorid32::detail::base64_encode(data.data(), static_cast<int32_t>(data.size()), &text);
            benchmark::DoNotOptimize(text);
            std::free(text);
        },
        [&] {
            auto *text = static_cast<unsigned char *>(std::malloc(room));
            EVP_EncodeBlock(text, data.data(), static_cast<int>(data.size()));
            benchmark::DoNotOptimize(text);
            std::free(text);
        });
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// base64_into, which the key text and the tool's text output call, writing
// into memory the caller already holds, against EVP_EncodeBlock doing the
// same.
void BM_paired_base64_into_vs_EVP_EncodeBlock(benchmark::State &state) {
    const auto data = fixed_bytes(state.range(0), 0x9e3779b9);
    std::vector<char> text(dazorid32::detail::base64_length(data.size()));
    std::vector<unsigned char> peer(4 * ((data.size() + 2) / 3) + 1);
    dazorid32::bench::paired(
        state,
        [&] {
            dazorid32::detail::base64_into(data.data(), data.size(), text.data());
            benchmark::DoNotOptimize(text.data());
            benchmark::ClobberMemory();
        },
        [&] {
            EVP_EncodeBlock(peer.data(), data.data(), static_cast<int>(data.size()));
            benchmark::DoNotOptimize(peer.data());
            benchmark::ClobberMemory();
        });
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_base64_encode)->Apply(sizes);
BENCHMARK(BM_EVP_EncodeBlock)->Apply(sizes);
BENCHMARK(BM_paired_base64_encode_vs_EVP_EncodeBlock)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_paired_base64_into_vs_EVP_EncodeBlock)->Apply(sizes)->UseManualTime();

}  // namespace
