// SPDX-License-Identifier: Apache-2.0
// The library's MD5 against OpenSSL's, which runs hand-written assembly on
// the common targets: the pair shows what the portable transform costs. And
// the lanes against the single chain: as many messages as one version has
// lanes, digested side by side or one after another.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "common.h"
#include "dazorid32.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"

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
    for (const int64_t size :
         {int64_t{64}, int64_t{1} << 10, int64_t{16} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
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

using dazorid32::detail::Md5LaneKind;

// The messages of the lanes lie |each| bytes long and a cache line apart,
// as the tool's pieces do: a power of two apart, their blocks would all
// fall in the same few sets of the cache.
constexpr size_t kLaneSkew = 64;

// One message of |each| bytes on every lane of |kind|, whole pieces.
void digest_on_lanes(Md5LaneKind kind, const std::vector<unsigned char> &data, unsigned width,
                     size_t each) {
    dazorid32::detail::Md5Lanes lanes(kind);
    for (unsigned l = 0; l < width; ++l) {
        lanes.start(l);
        lanes.give(l, data.data() + l * (each + kLaneSkew), each);
    }
    lanes.run();
    for (unsigned l = 0; l < width; ++l) lanes.end(l);
    lanes.run();
    unsigned char digest[dazorid32::detail::kMd5Bytes];
    for (unsigned l = 0; l < width; ++l) lanes.take(l, digest);
    benchmark::DoNotOptimize(digest);
}

// The lanes of one version against the scalar Md5 on the same messages,
// in alternation: speed_ratio is how many times faster the lanes are per
// byte. range(1) is the bytes of each message.
void BM_paired_md5_lanes_vs_scalar(benchmark::State &state) {
    const auto kind = static_cast<Md5LaneKind>(state.range(0));
    if (const char *why = dazorid32::detail::md5_lane_unavailable(kind)) {
        state.SkipWithError((std::string("skipped: ") + why).c_str());
        return;
    }
    state.SetLabel(dazorid32::detail::md5_lane_name(kind));
    const unsigned width = dazorid32::detail::md5_lane_width(kind);
    const auto each = static_cast<size_t>(state.range(1));
    const auto data = fixed_bytes(static_cast<int64_t>((each + kLaneSkew) * width));
    dazorid32::bench::paired(
        state, [&] { digest_on_lanes(kind, data, width, each); },
        [&] {
            unsigned char digest[dazorid32::detail::kMd5Bytes];
            for (unsigned l = 0; l < width; ++l) {
                dazorid32::detail::Md5 md5;
                md5.update(data.data() + l * (each + kLaneSkew), each);
                md5.final(digest);
            }
            benchmark::DoNotOptimize(digest);
        });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(each * width));
}

void lane_kinds(benchmark::internal::Benchmark *b) {
    for (const Md5LaneKind kind : dazorid32::detail::kMd5LaneKinds) {
        for (const int64_t size : {int64_t{1} << 10, int64_t{64} << 10}) {
            b->Args({static_cast<int64_t>(kind), size});
        }
    }
    b->ArgNames({"kind", "bytes"});
}

BENCHMARK(BM_MD5Digest)->Apply(sizes);
BENCHMARK(BM_EVP_md5)->Apply(sizes);
BENCHMARK(BM_paired_MD5Digest_vs_EVP_md5)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_paired_md5_lanes_vs_scalar)->Apply(lane_kinds)->UseManualTime();

}  // namespace
