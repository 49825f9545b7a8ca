// SPDX-License-Identifier: Apache-2.0
// The wait of the test programs' main for their threads to be started.
#include "thread_start.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI returns_at_once(LPVOID) { return 0; }

TEST(ThreadStart, WaitsForAThreadNotYetStarted) {
    using namespace std::chrono_literals;
    // A thread created suspended exists, but no code has run in it yet.
    const HANDLE thread =
        CreateThread(nullptr, 0, returns_at_once, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(dazorid32::test::threads_started_within(200ms));
    ASSERT_NE(ResumeThread(thread), static_cast<DWORD>(-1));
    EXPECT_TRUE(dazorid32::test::threads_started_within(1min));
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    // Once it has ended it is no longer waited for.
    EXPECT_TRUE(dazorid32::test::threads_started_within(1min));
}

}  // namespace
