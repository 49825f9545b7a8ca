// SPDX-License-Identifier: Apache-2.0
// What MD5Digest and DESede_encrypt allocate on a 64 MiB buffer: the counters
// heap_allocs and heap_bytes are per call and must stay zero, since both work
// in the caller's buffers alone.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common.h"
#include "dazorid32.h"
#include "heap.h"

namespace {

using dazorid32::bench::fixed_bytes;
using dazorid32::bench::heap_count;

constexpr int64_t kSize = int64_t{64} << 20;

// Runs |call| in the benchmark loop and reports the heap use of those calls.
template <typename Call>
void measure_heap(benchmark::State &state, Call call) {
    // A zero would prove nothing if the counting allocator were not in use.
    const auto probe = heap_count();
    benchmark::DoNotOptimize(std::make_unique<char[]>(64));
    if (heap_count().allocations == probe.allocations) {
        state.SkipWithError("the counting allocator is not in use");
        return;
    }
    const auto before = heap_count();
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    const auto after = heap_count();
    const double calls = static_cast<double>(state.iterations());
    state.counters["heap_allocs"] =
        static_cast<double>(after.allocations - before.allocations) / calls;
    state.counters["heap_bytes"] = static_cast<double>(after.bytes - before.bytes) / calls;
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_heap_MD5Digest(benchmark::State &state) {
    const auto data = fixed_bytes(kSize);
    unsigned char digest[16];
    measure_heap(state,
                 [&] { MD5Digest(data.data(), static_cast<uint32_t>(data.size()), digest); });
}

void BM_heap_DESede_encrypt(benchmark::State &state) {
    auto in = fixed_bytes(kSize + 8);
    std::vector<unsigned char> out(in.size());
    DES_cblock key[3];
    for (auto &k : key) des_random_key(&k);
    DESede_key_schedule keys;
    DESede_set_key(&keys, &key[0], &key[1], &key[2]);
    measure_heap(state, [&] {
        int32_t len = static_cast<int32_t>(kSize);
        DESede_encrypt(keys, in.data(), out.data(), &len);
    });
}

BENCHMARK(BM_heap_MD5Digest)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_heap_DESede_encrypt)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
