// SPDX-License-Identifier: Apache-2.0
// On Windows GoogleTest gives each thread that uses one of its thread-local
// values a watcher thread, created the first time; a test that skips, fails
// or traces does so just before the program ends. Ending a process kills its
// other threads, and the 32-bit Wine dies of a segmentation fault when one of
// them is still being started (a core shows it in its first call to the Wine
// server, its thread block not yet set). A thread the loader has run in (its
// thread-attach callbacks) is past that point, so the programs' main waits
// for that of every thread the system lists before it returns.
#include "thread_start.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace {

// The threads that the loader has run in and that have not ended. The
// loader's callback takes no argument, so this one record is where it
// writes; constinit, because the callback runs before any constructor.
struct StartedThreads {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    std::vector<DWORD> ids;
};
constinit StartedThreads started;

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    const bool attach = reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH;
    if (!attach && reason != DLL_THREAD_DETACH) return;
    const DWORD id = GetCurrentThreadId();
    AcquireSRWLockExclusive(&started.lock);
    if (attach) {
        started.ids.push_back(id);
    } else {
        std::erase(started.ids, id);
    }
    ReleaseSRWLockExclusive(&started.lock);
    WakeAllConditionVariable(&started.changed);
}

// Whether every thread of this process but the caller is in started.ids;
// called with started.lock held. A list the system cannot give counts as
// done: the wait mends a fault of Wine's, it is no test.
bool all_started() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    bool all = true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && all;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        all = std::find(started.ids.begin(), started.ids.end(), entry.th32ThreadID) !=
              started.ids.end();
    }
    CloseHandle(snapshot);
    return all;
}

}  // namespace

// The loader calls every callback of the .CRT$XL sections in each thread it
// starts and ends (the C runtime keeps the list's bounds in .CRT$XLA and
// .CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK dazorid32_test_thread_callback = on_thread;

namespace dazorid32::test {

bool threads_started_within(std::chrono::milliseconds limit) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    AcquireSRWLockExclusive(&started.lock);
    bool all = all_started();
    for (ULONGLONG now = GetTickCount64(); !all && now < deadline; now = GetTickCount64()) {
        SleepConditionVariableSRW(&started.changed, &started.lock,
                                  static_cast<DWORD>(deadline - now), 0);
        all = all_started();
    }
    ReleaseSRWLockExclusive(&started.lock);
    return all;
}

}  // namespace dazorid32::test
