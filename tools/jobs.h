// SPDX-License-Identifier: Apache-2.0
// Work spread over several threads whose results come out in their order:
// the checksums of many files, the segments of a long ciphertext. What the
// user sees (output, messages, exit status) is the same for any number of
// jobs, because only the calling thread prints, and it takes the results one
// after another in the order the jobs were made.
#ifndef DAZORID_TOOLS_JOBS_H
#define DAZORID_TOOLS_JOBS_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dazorid {

// The most threads that one command runs at once.
inline constexpr unsigned kMostJobs = 64;

// cpu_count gives the number of CPUs this process may run on (its affinity,
// which taskset, cgroups' cpusets and Windows job objects narrow), from 1 to
// kMostJobs.
unsigned cpu_count();

// The help text of -j/--jobs, one for every command that takes it.
extern const char *const kJobsHelp;

// parse_jobs reads the value of -j/--jobs: a decimal number from 1 up, where
// more than kMostJobs counts as kMostJobs. Anything else (0, a sign, a blank,
// other characters) throws Failure with the misuse status, naming |text|.
unsigned parse_jobs(const std::string &text);

// ThreadsWithoutSignals starts threads that never take the signals that end
// the tool (SIGINT, SIGTERM, SIGHUP, SIGPIPE and the other asynchronous ones):
// the handler that removes temporaries then runs on the main thread alone,
// never beside itself or in the middle of a worker's allocation. Faults
// (SIGSEGV, SIGBUS, ...) still reach the thread that caused them. Nothing to
// hold back on Windows, where the console handler has a thread of its own.
// The threads are joined when it goes away.
class ThreadsWithoutSignals {
public:
    ThreadsWithoutSignals() = default;
    ~ThreadsWithoutSignals() { join(); }
    ThreadsWithoutSignals(const ThreadsWithoutSignals &) = delete;
    ThreadsWithoutSignals &operator=(const ThreadsWithoutSignals &) = delete;

    // Starts |count| threads that each run |body| once.
    void start(unsigned count, std::function<void()> body);
    void join();

private:
    std::vector<std::thread> threads_;
};

// run_in_order passes jobs through three steps:
//   next(job)  on the calling thread: fills in the next job, or returns false
//              when there is none;
//   work(job)  on one of |jobs| worker threads, several jobs at once;
//   emit(job)  on the calling thread, in the order that next made the jobs.
// At most |per_job| * |jobs| jobs exist at a time, so memory stays bounded
// by what the jobs in flight hold, however many there are; a job waits for
// its turn after its work is done. With one job there are no threads at all: next,
// work and emit run one after another on the calling thread.
//
// An exception from work is thrown again on the calling thread when its job's
// turn comes, as if emit had thrown it; the jobs made after it are not
// emitted. Whatever ends the run, the workers finish the work they are doing
// and are joined before run_in_order returns or throws.
//
// With a type |Local|, each thread that works keeps one, made when it starts
// and gone when it ends, and calls work(job, local): for what is costly to
// make again for every job, such as large buffers.
template <typename Job, typename Local = void, typename Next, typename Work, typename Emit>
void run_in_order(unsigned jobs, Next &&next, Work &&work, Emit &&emit, size_t per_job = 2);

// --- Implementation ---------------------------------------------------------

namespace jobs_detail {

template <typename Job>
struct Slot {
    Job job{};
    bool done = false;
    std::exception_ptr error;
};

// What a working thread keeps: a Local, or nothing.
template <typename Local>
struct Kept {
    Local local{};
    template <typename Work, typename Job>
    void work(Work &work, Job &job) {
        work(job, local);
    }
};

template <>
struct Kept<void> {
    template <typename Work, typename Job>
    void work(Work &work, Job &job) {
        work(job);
    }
};

}  // namespace jobs_detail

template <typename Job, typename Local, typename Next, typename Work, typename Emit>
void run_in_order(unsigned jobs, Next &&next, Work &&work, Emit &&emit, size_t per_job) {
    if (jobs <= 1) {
        jobs_detail::Kept<Local> kept;
        for (;;) {
            Job job{};
            if (!next(job)) return;
            kept.work(work, job);
            emit(job);
        }
    }
    using Slot = jobs_detail::Slot<Job>;
    std::mutex mutex;
    std::condition_variable ready;  // a slot to work on, or the end
    std::condition_variable done;   // the oldest slot may be done
    // Slots are numbered from 0 in the order made; the deque holds those
    // from |first| on. Its push_back and pop_front leave references to the
    // other slots valid, so a worker works on its slot without the lock.
    std::deque<Slot> slots;
    size_t first = 0;
    size_t taken = 0;  // the number of the next slot a worker takes
    bool stopping = false;

    ThreadsWithoutSignals workers;
    // Declared after the workers, so that it runs first when they go away.
    struct Stop {
        std::mutex &mutex;
        std::condition_variable &ready;
        bool &stopping;
        ThreadsWithoutSignals &workers;
        ~Stop() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            ready.notify_all();
            workers.join();
        }
    } stop{mutex, ready, stopping, workers};

    workers.start(jobs, [&] {
        jobs_detail::Kept<Local> kept;
        for (;;) {
            Slot *slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return stopping || taken < first + slots.size(); });
                if (stopping) return;
                slot = &slots[taken - first];
                ++taken;
            }
            try {
                kept.work(work, slot->job);
            } catch (...) {
                slot->error = std::current_exception();
            }
            bool oldest = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                slot->done = true;
                oldest = slot == &slots.front();
            }
            // The calling thread waits for the oldest slot alone; waking it
            // for any other would only cost it a turn.
            if (oldest) done.notify_one();
        }
    });

    const size_t most = per_job * jobs;
    bool more = true;
    for (;;) {
        while (more) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (slots.size() >= most) break;
            }
            Job job{};
            if (!next(job)) {
                more = false;
                break;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                slots.push_back(Slot{std::move(job), false, nullptr});
            }
            ready.notify_one();
        }
        Slot oldest;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (slots.empty()) return;
            done.wait(lock, [&] { return slots.front().done; });
            oldest = std::move(slots.front());
            slots.pop_front();
            ++first;
        }
        if (oldest.error) std::rethrow_exception(oldest.error);
        emit(oldest.job);
    }
}

}  // namespace dazorid

#endif
