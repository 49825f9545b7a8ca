/* SPDX-License-Identifier: Apache-2.0 */
// Helpers shared by the benchmarks.
#ifndef DAZORID32_BENCH_COMMON_H
#define DAZORID32_BENCH_COMMON_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace dazorid32::bench {

// Arbitrary but fixed bytes (xorshift): none of the measured routines runs
// faster or slower on particular data, and fixed input keeps runs comparable.
inline std::vector<unsigned char> fixed_bytes(int64_t size, uint32_t seed = 0x2545f491) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    uint32_t x = seed;
    for (auto &byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<unsigned char>(x);
    }
    return bytes;
}

inline double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// Times |ours| and |peer| in alternation, each iteration running both and
// switching which goes first, so that both see the same drift in the load of
// a shared machine. Reports the median time of each and "speed_ratio", the
// peer's median time over ours: above 1.0 the library is faster. The
// benchmark must be registered with UseManualTime(); it counts our time.
template <typename Ours, typename Peer>
void paired(benchmark::State &state, Ours ours, Peer peer) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> our_times, peer_times;
    bool ours_first = true;
    for (auto _ : state) {
        double times[2];
        for (int turn = 0; turn < 2; ++turn) {
            const bool run_ours = (turn == 0) == ours_first;
            const auto start = Clock::now();
            if (run_ours) {
                ours();
            } else {
                peer();
            }
            benchmark::ClobberMemory();
            times[run_ours ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        our_times.push_back(times[0]);
        peer_times.push_back(times[1]);
        state.SetIterationTime(times[0]);
        ours_first = !ours_first;
    }
    if (our_times.empty()) return;
    const double our_median = median(our_times), peer_median = median(peer_times);
    state.counters["ours_us"] = our_median * 1e6;
    state.counters["peer_us"] = peer_median * 1e6;
    state.counters["speed_ratio"] = peer_median / our_median;
}

}  // namespace dazorid32::bench

#endif
