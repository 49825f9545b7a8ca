/* SPDX-License-Identifier: Apache-2.0 */
// Counts the process's heap allocations, so a benchmark can show what a call
// allocates beyond the buffers its caller passes.
#ifndef DAZORID32_BENCH_HEAP_H
#define DAZORID32_BENCH_HEAP_H

#include <cstdint>

namespace dazorid32::bench {

struct HeapCount {
    uint64_t allocations;
    uint64_t bytes;
};

// Allocations (malloc, calloc, realloc) made so far by every thread.
HeapCount heap_count();

}  // namespace dazorid32::bench

#endif
