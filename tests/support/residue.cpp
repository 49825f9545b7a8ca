// SPDX-License-Identifier: Apache-2.0
#include "residue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>

namespace dazorid32::test {

namespace {

#if defined(__GNUC__)
#define DAZORID32_NOINLINE [[gnu::noinline]]
#else
#define DAZORID32_NOINLINE
#endif

DAZORID32_NOINLINE void call_in_own_frame(const std::function<void()> &call) {
    call();
#if defined(__GNUC__)
    __asm__ __volatile__("" ::: "memory");
#endif
}

// The locals of this frame lie where the frames of the call before it were;
// the empty asm statement claims to write them, so that reading them is
// reading whatever is there.
DAZORID32_NOINLINE void read_stack(unsigned char *into) {
    unsigned char area[kStackDepth];
#if defined(__GNUC__)
    __asm__ __volatile__("" : "=m"(area));
#endif
    std::memcpy(into, area, sizeof area);
}

// Zeroes the stack area the next call from the same depth receives, so that
// what earlier calls of the test left there is not taken for the call's.
DAZORID32_NOINLINE void clear_stack() {
    unsigned char area[kStackDepth];
    OPENSSL_cleanse(area, sizeof area);
}

// A frame that forgets to wipe its copy of |secret|.
DAZORID32_NOINLINE void leave_unwiped(const unsigned char *secret, size_t size) {
    unsigned char copy[64];
    std::memcpy(copy, secret, std::min(size, sizeof copy));
#if defined(__GNUC__)
    __asm__ __volatile__("" : : "m"(copy));
#endif
}

// Watching state: a flag checked on every free, and the copies.
std::atomic<bool> g_watching{false};
std::mutex g_mutex;
Bytes g_freed;
size_t g_count = 0;

}  // namespace

void note_freed(const void *block, size_t size) {
    if (block == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
    // The copy is made with the watch off, so that the allocations it makes
    // are not watched in turn.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watching.store(false, std::memory_order_relaxed);
    const auto *bytes = static_cast<const unsigned char *>(block);
    g_freed.insert(g_freed.end(), bytes, bytes + size);
    ++g_count;
    g_watching.store(true, std::memory_order_relaxed);
}

namespace {

// OpenSSL's blocks carry their size in front of them.
constexpr size_t kHeader = 16;

void *watched_malloc(size_t size, const char *, int) {
    auto *raw = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return raw + kHeader;
}

void watched_free(void *block, const char *, int) {
    if (block == nullptr) return;
    unsigned char *raw = static_cast<unsigned char *>(block) - kHeader;
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    note_freed(block, size);
    std::free(raw);
}

void *watched_realloc(void *block, size_t size, const char *file, int line) {
    if (block == nullptr) return watched_malloc(size, file, line);
    if (size == 0) {
        watched_free(block, file, line);
        return nullptr;
    }
    unsigned char *raw = static_cast<unsigned char *>(block) - kHeader;
    auto *moved = static_cast<unsigned char *>(std::realloc(raw, size + kHeader));
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, &size, sizeof size);
    return moved + kHeader;
}

}  // namespace

Bytes stack_after(const std::function<void()> &call) {
    Bytes area(kStackDepth);
    clear_stack();
    call_in_own_frame(call);
    read_stack(area.data());
    return area;
}

bool stack_scan_works() {
    const Bytes secret = random_bytes(32);
    return contains(stack_after([&] { leave_unwiped(secret.data(), secret.size()); }), secret);
}

FreedBlocks::FreedBlocks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_freed.clear();
    g_count = 0;
    g_watching.store(true);
}

FreedBlocks::~FreedBlocks() { g_watching.store(false); }

Bytes FreedBlocks::contents() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    const bool was = g_watching.exchange(false);
    Bytes copy = g_freed;
    g_watching.store(was);
    return copy;
}

size_t FreedBlocks::count() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

bool install_openssl_free_watch() {
    return CRYPTO_set_mem_functions(watched_malloc, watched_realloc, watched_free) == 1;
}

bool contains(const Bytes &haystack, const unsigned char *needle, size_t size) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + size) != haystack.end();
}

}  // namespace dazorid32::test
