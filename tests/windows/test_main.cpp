// SPDX-License-Identifier: Apache-2.0
// The main of the GoogleTest programs on Windows: GoogleTest's own, then a
// wait until every thread of the program has been started, without which
// the 32-bit Wine now and then crashes as the program ends
// (thread_start.cpp says why).
#include "thread_start.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Waits on the loader's notices, not on time: the limit only keeps a
    // thread the loader never runs in (none is known) from holding the
    // program for ever, and says so.
    if (!dazorid32::test::threads_started_within(std::chrono::minutes(1))) {
        std::fputs("a thread of this program was not started within a minute\n", stderr);
    }
    return status;
}
