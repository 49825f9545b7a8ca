// SPDX-License-Identifier: Apache-2.0
// The C library's free replaced for one program, so that FreedBlocks sees
// every block the program frees, whoever allocated it. Linked only into the
// programs that ask for it, never through the support library: a static
// library member that defines free would be pulled into every program.
#include <cstdlib>
#include <cstring>

#include "residue.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DAZORID32_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAZORID32_TEST_SANITIZED 1
#endif

#if defined(__GLIBC__) && !defined(DAZORID32_TEST_SANITIZED)
#include <malloc.h>

// glibc's own entry to its allocator, which the replaced free forwards to.
extern "C" void __libc_free(void *block);

extern "C" void free(void *block) noexcept {
    if (block != nullptr) dazorid32::test::note_freed(block, malloc_usable_size(block));
    __libc_free(block);
}

bool dazorid32::test::libc_free_watched() {
    // Under valgrind the program's free is valgrind's.
    const char *preload = std::getenv("LD_PRELOAD");
    return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
}
#else
bool dazorid32::test::libc_free_watched() { return false; }
#endif
