// SPDX-License-Identifier: Apache-2.0
// Interposes the C allocator of the benchmark program. Every allocation in
// the process, OpenSSL's and the library's included, goes through here and on
// to glibc's own implementation.
#include "heap.h"

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> allocated_bytes{0};

void count(size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocated_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
    count(size);
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size) {
    count(n * size);
    return __libc_calloc(n, size);
}

void *realloc(void *pointer, size_t size) {
    count(size);
    return __libc_realloc(pointer, size);
}

void free(void *pointer) { __libc_free(pointer); }

}  // extern "C"

namespace dazorid32::bench {

HeapCount heap_count() {
    return {allocations.load(std::memory_order_relaxed),
            allocated_bytes.load(std::memory_order_relaxed)};
}

}  // namespace dazorid32::bench
