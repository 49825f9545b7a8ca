// SPDX-License-Identifier: Apache-2.0
#include "jobs.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>

#include "status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "common/signals_held.h"
#endif

namespace dazorid {

const char *const kJobsHelp =
    "How many threads work at once, from 1 (default: the CPUs this process may run on, "
    "at most 64)";

namespace {

#ifdef _WIN32

unsigned affinity_cpus() {
    // Machines of more than 64 CPUs have several processor groups. A process
    // whose threads already run in several groups has every active CPU of
    // those groups (its affinity masks read as zero then). One in a single
    // group has that group's affinity mask; when nothing narrows it and the
    // machine has more groups, Windows 11 and Server 2022 run new threads in
    // all of them, so all active CPUs count (earlier versions keep the
    // threads in the first group, whose CPUs they then share).
    const HANDLE process = GetCurrentProcess();
    USHORT groups[64];
    USHORT count = 64;
    if (GetProcessGroupAffinity(process, &count, groups) && count > 1) {
        unsigned cpus = 0;
        for (USHORT i = 0; i < count; ++i) cpus += GetActiveProcessorCount(groups[i]);
        return cpus;
    }
    DWORD_PTR mask = 0, system = 0;
    if (GetProcessAffinityMask(process, &mask, &system) && mask != 0) {
        if (mask == system && GetActiveProcessorGroupCount() > 1) {
            return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        }
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(mask)));
    }
    return std::thread::hardware_concurrency();
}

// The console handler runs on a thread of its own: nothing to hold back.
struct SignalsHeld {
    SignalsHeld() {}
};

#else

unsigned affinity_cpus() {
    // The set grows until it holds every CPU the kernel knows of.
    for (size_t size = 1024; size <= (size_t{1} << 20); size *= 4) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr) break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int cpus = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
    return std::thread::hardware_concurrency();
}

using dazorid32::detail::SignalsHeld;

#endif

}  // namespace

unsigned cpu_count() { return std::clamp(affinity_cpus(), 1u, kMostJobs); }

unsigned parse_jobs(const std::string &text) {
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    const size_t start = digits ? text.find_first_not_of('0') : std::string::npos;
    if (start == std::string::npos) {
        misuse("the number of jobs is a whole number from 1 up, not " + quoted(text));
    }
    const std::string number = text.substr(start);
    if (number.size() > 3) return kMostJobs;
    return std::min(static_cast<unsigned>(std::stoul(number)), kMostJobs);
}

void ThreadsWithoutSignals::start(unsigned count, std::function<void()> body) {
    // New threads start with the mask of the thread that makes them.
    const SignalsHeld held;
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back(body);
}

void ThreadsWithoutSignals::join() {
    for (std::thread &thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

}  // namespace dazorid
