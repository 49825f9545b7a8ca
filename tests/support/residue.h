// SPDX-License-Identifier: Apache-2.0
// What a call leaves behind for a later caller to read: the stack below the
// caller once the call has returned, and the blocks freed meanwhile.
#ifndef DAZORID32_TESTS_SUPPORT_RESIDUE_H
#define DAZORID32_TESTS_SUPPORT_RESIDUE_H

#include <cstddef>
#include <functional>

#include "bytes.h"

namespace dazorid32::test {

// How far below the caller's frame stack_after looks.
inline constexpr size_t kStackDepth = 64 * 1024;

// Zeroes the kStackDepth bytes below the caller, runs |call| from a frame of
// its own, then returns what the calls below that frame left there: the
// stack area that the next call from the same depth receives.
Bytes stack_after(const std::function<void()> &call);

// Whether this build leaves a frame's locals where stack_after finds them:
// false under a sanitizer that keeps frames elsewhere, or an optimiser that
// holds them in registers. A test that finds nothing proves nothing then.
bool stack_scan_works();

// Copies of the blocks freed while a FreedBlocks is alive, through OpenSSL's
// CRYPTO_free (once install_openssl_free_watch has run) and, in a program
// that links free_watch.cpp, through free itself. One at a time.
class FreedBlocks {
public:
    FreedBlocks();
    ~FreedBlocks();
    FreedBlocks(const FreedBlocks &) = delete;
    FreedBlocks &operator=(const FreedBlocks &) = delete;

    // Every freed block seen so far, joined.
    Bytes contents() const;
    // How many blocks were freed so far.
    size_t count() const;
};

// Routes OpenSSL's allocations through functions that FreedBlocks watches.
// Must run before OpenSSL allocates anything (a namespace-scope initializer
// of the test program); false when OpenSSL refused.
bool install_openssl_free_watch();

// Copies the |size| bytes of |block|, about to be freed, if a FreedBlocks is
// alive. The watched OpenSSL functions call it, and so does the replaced
// free of free_watch.cpp.
void note_freed(const void *block, size_t size);

// Whether the C library's free itself is watched: defined by free_watch.cpp,
// which a program links to replace free. False under a sanitizer or
// valgrind, which bring their own allocator.
bool libc_free_watched();

// Whether |needle| occurs anywhere in |haystack|.
bool contains(const Bytes &haystack, const unsigned char *needle, size_t size);
inline bool contains(const Bytes &haystack, const Bytes &needle) {
    return contains(haystack, needle.data(), needle.size());
}

}  // namespace dazorid32::test

#endif
