// SPDX-License-Identifier: Apache-2.0
// The base64 encoder when malloc fails, under an address-space limit that
// only POSIX sets.
#include "text/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "child.h"

namespace {

using dazorid32::detail::base64_encode;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAZORID32_REPLACED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DAZORID32_REPLACED_MALLOC 1
#endif
#endif

// A text of about 1.45e9 characters under a 512 MiB address-space limit:
// malloc fails and the encoder must say so without reading the one-byte
// source. The limit would stay for the rest of the program, so the call runs
// in a child, which exits 0 when the report was right.
TEST(Base64EncodeDeathTest, ReportsFailedAllocation) {
#ifdef DAZORID32_REPLACED_MALLOC
    GTEST_SKIP() << "sanitizer allocators abort instead of returning null";
#else
    // qemu's user mode takes the limit and keeps to none: the allocation
    // would succeed and the encoder would write its 1.45 GB.
    if (const char *emulator = std::getenv("DAZORID32_EMULATOR");
        emulator != nullptr && *emulator != '\0') {
        GTEST_SKIP() << "under " << emulator << ", which does not apply an address-space limit";
    }
    const auto child = dazorid32::test::run_in_child([] {
        const rlimit limit = {rlim_t{512} << 20, rlim_t{512} << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
        const unsigned char byte = 0;
        // A pointer value no allocation returns, to tell "left unchanged"
        // from "set to null".
        char *const untouched = reinterpret_cast<char *>(alignof(std::max_align_t));
        char *out = untouched;
        const int32_t result = base64_encode(&byte, INT32_C(1) << 30, &out);
        return result == -1 && out == nullptr ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << "signal " << child.signal;
#endif
}

}  // namespace
