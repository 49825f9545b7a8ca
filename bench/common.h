// Helpers shared by the benchmarks.
#ifndef DAZORID32_BENCH_COMMON_H
#define DAZORID32_BENCH_COMMON_H

#include <cstdint>
#include <vector>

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

}  // namespace dazorid32::bench

#endif
