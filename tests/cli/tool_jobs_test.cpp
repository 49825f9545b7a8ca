// SPDX-License-Identifier: Apache-2.0
// The tool's ordered runner: results in the order the jobs were made however
// long each takes, no more jobs alive than the bound, a failure thrown in its
// turn with nothing after it emitted, one value kept by each working thread
// (the Concurrent tests, which the ThreadSanitizer leg runs); the -j value's
// rules; and the batches that md5 hands to the threads' lanes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jobs.h"
#include "lane_scheduler.h"
#include "status.h"

namespace {

using dazorid::run_in_order;

// A job that counts how many of its kind are alive at once.
struct Counted {
    static std::atomic<int> alive;
    static std::atomic<int> most;
    int number = -1;
    int result = -1;
    Counted() { note(++alive); }
    Counted(Counted &&other) noexcept : number(other.number), result(other.result) {
        note(++alive);
    }
    Counted &operator=(Counted &&other) noexcept {
        number = other.number;
        result = other.result;
        return *this;
    }
    ~Counted() { --alive; }
    static void note(int now) {
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
};
std::atomic<int> Counted::alive{0};
std::atomic<int> Counted::most{0};

class RunInOrder : public testing::TestWithParam<unsigned> {};

// Jobs of random length, with a slow consumer now and then: every result
// comes out once, in order, and made by the work for that job.
TEST_P(RunInOrder, ConcurrentWorkEmitsInTheOrderMadeWithBoundedJobsAlive) {
    const unsigned jobs = GetParam();
    Counted::most = 0;
    int made = 0;
    std::vector<int> emitted;
    std::atomic<int> working{0}, most_working{0};
    run_in_order<Counted>(
        jobs,
        [&](Counted &job) {
            if (made == 400) return false;
            job.number = made++;
            return true;
        },
        [&](Counted &job) {
            const int now = ++working;
            int seen = most_working.load();
            while (now > seen && !most_working.compare_exchange_weak(seen, now)) {
            }
            // The first jobs take longest, so the later ones finish first.
            std::mt19937 random(static_cast<unsigned>(job.number));
            const int micros = job.number < 8 ? 3000 : static_cast<int>(random() % 200);
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
            job.result = job.number * 3;
            --working;
        },
        [&](Counted &job) {
            emitted.push_back(job.result);
            if (job.number % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    ASSERT_EQ(emitted.size(), 400u);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(emitted[static_cast<size_t>(i)], 3 * i) << i;
    EXPECT_LE(most_working.load(), static_cast<int>(jobs));
    if (jobs > 1) {
        EXPECT_GT(most_working.load(), 1) << "the work never overlapped";
    }
    // The slots in flight, plus the job being made and the one being emitted.
    EXPECT_LE(Counted::most.load(), static_cast<int>(2 * jobs + 2));
    EXPECT_EQ(Counted::alive.load(), 0);
}

// A failed job is thrown when its turn comes: those before it are emitted,
// none after it, and the run ends with every worker joined.
TEST_P(RunInOrder, ConcurrentFailureIsThrownInItsTurn) {
    const unsigned jobs = GetParam();
    int made = 0;
    std::vector<int> emitted;
    try {
        run_in_order<int>(
            jobs,
            [&](int &job) {
                if (made == 200) return false;
                job = made++;
                return true;
            },
            [&](int &job) {
                if (job == 120) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    throw std::runtime_error("job 120");
                }
            },
            [&](int &job) { emitted.push_back(job); });
        FAIL() << "no failure came through";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "job 120");
    }
    ASSERT_EQ(emitted.size(), 120u);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(emitted[static_cast<size_t>(i)], i);
}

// A failure of emit ends the run as well, with the workers joined.
TEST_P(RunInOrder, ConcurrentRunStopsWhenEmitThrows) {
    int made = 0, emitted = 0;
    std::atomic<int> worked{0};
    EXPECT_THROW(run_in_order<int>(
                     GetParam(),
                     [&](int &job) {
                         job = made++;
                         return true;  // endless: only the failure ends it
                     },
                     [&](int &) { ++worked; },
                     [&](int &job) {
                         if (job == 30) throw std::runtime_error("full");
                         ++emitted;
                     }),
                 std::runtime_error);
    EXPECT_EQ(emitted, 30);
    EXPECT_LE(worked.load(), 31 + static_cast<int>(2 * GetParam()));
}

// What each thread keeps: one per thread that works, made on it, used for
// every job it works on there, and gone before the run returns.
struct PerThread {
    static std::atomic<int> alive;
    static std::atomic<int> made;
    std::thread::id owner = std::this_thread::get_id();
    int worked = 0;
    PerThread() {
        ++alive;
        ++made;
    }
    ~PerThread() { --alive; }
    PerThread(const PerThread &) = delete;
    PerThread &operator=(const PerThread &) = delete;
};
std::atomic<int> PerThread::alive{0};
std::atomic<int> PerThread::made{0};

TEST_P(RunInOrder, ConcurrentLocalIsOnePerWorkingThread) {
    const unsigned jobs = GetParam();
    PerThread::made = 0;
    struct Job {
        int number = -1;
        const PerThread *kept = nullptr;
        bool on_its_thread = false;
        int worked_before = -1;
    };
    int made = 0;
    std::vector<Job> emitted;
    run_in_order<Job, PerThread>(
        jobs,
        [&](Job &job) {
            if (made == 300) return false;
            job.number = made++;
            return true;
        },
        [&](Job &job, PerThread &kept) {
            job.kept = &kept;
            job.on_its_thread = kept.owner == std::this_thread::get_id();
            job.worked_before = kept.worked++;
        },
        [&](Job &job) { emitted.push_back(job); });
    EXPECT_EQ(PerThread::alive.load(), 0) << "a thread's value outlived the run";
    ASSERT_EQ(emitted.size(), 300u);
    std::vector<const PerThread *> seen;
    std::vector<int> counts;
    for (const Job &job : emitted) {
        ASSERT_NE(job.kept, nullptr) << job.number;
        EXPECT_TRUE(job.on_its_thread) << "job " << job.number << " used another thread's value";
        const auto at = std::find(seen.begin(), seen.end(), job.kept);
        const size_t index = static_cast<size_t>(at - seen.begin());
        if (at == seen.end()) {
            seen.push_back(job.kept);
            counts.push_back(0);
        }
        // Each value counts the jobs its thread worked on, one by one.
        EXPECT_EQ(job.worked_before, counts[index]++) << job.number;
    }
    // A thread that the others left no job keeps one too, unused.
    EXPECT_LE(static_cast<int>(seen.size()), PerThread::made.load());
    EXPECT_LE(PerThread::made.load(), static_cast<int>(std::max(jobs, 1u)));
    if (jobs <= 1) {
        EXPECT_EQ(PerThread::made.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, RunInOrder, testing::Values(1u, 2u, 7u, 64u));

// With one job there is no thread: each job is made, worked and emitted on
// the calling thread before the next one is made.
TEST(RunInOrder, OneJobRunsOnTheCallingThreadOneJobAfterAnother) {
    const std::thread::id caller = std::this_thread::get_id();
    int made = 0;
    std::vector<std::pair<char, int>> steps;
    bool elsewhere = false;
    run_in_order<int>(
        1,
        [&](int &job) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            if (made == 3) return false;
            job = made++;
            steps.emplace_back('n', job);
            return true;
        },
        [&](int &job) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            steps.emplace_back('w', job);
        },
        [&](int &job) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            steps.emplace_back('e', job);
        });
    EXPECT_FALSE(elsewhere) << "a step ran on another thread";
    const std::vector<std::pair<char, int>> expected = {
        {'n', 0}, {'w', 0}, {'e', 0}, {'n', 1}, {'w', 1}, {'e', 1}, {'n', 2}, {'w', 2}, {'e', 2}};
    EXPECT_EQ(steps, expected);
}

TEST(ParseJobs, TakesWholeNumbersFromOneAndCapsThem) {
    struct Case {
        const char *text;
        unsigned jobs;  // 0: misuse
    };
    const Case cases[] = {
        {"1", 1},  {"8", 8},  {"064", 64}, {"65", 64}, {"99999999999999999999", 64},
        {"0", 0},  {"00", 0}, {"-1", 0},   {"+2", 0},  {"", 0},
        {" 2", 0}, {"2 ", 0}, {"2.0", 0},  {"x", 0},   {"0x10", 0},
    };
    for (const Case &c : cases) {
        if (c.jobs != 0) {
            EXPECT_EQ(dazorid::parse_jobs(c.text), c.jobs) << c.text;
            continue;
        }
        try {
            dazorid::parse_jobs(c.text);
            ADD_FAILURE() << "'" << c.text << "' was taken";
        } catch (const dazorid::Failure &failure) {
            EXPECT_EQ(failure.status(), dazorid::kMisuse) << c.text;
        }
    }
}

TEST(CpuCount, IsWithinTheBounds) {
    const unsigned cpus = dazorid::cpu_count();
    EXPECT_GE(cpus, 1u);
    EXPECT_LE(cpus, dazorid::kMostJobs);
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware != 0) {
        EXPECT_LE(cpus, hardware);
    }
}

// The batches of a listing of |total| inputs, found at most |window| ahead
// as md5 finds them: all are found once fewer than |window| are left.
std::vector<size_t> batches_of(size_t total, size_t window, unsigned threads, size_t lanes) {
    dazorid::LaneBatches batches(threads, lanes, lanes);
    std::vector<size_t> sizes;
    for (size_t left = total; left > 0;) {
        const size_t ahead = std::min(left, window);
        const size_t batch = batches.next(ahead, ahead < window);
        if (batch == 0 || batch > left || sizes.size() > total) break;
        sizes.push_back(batch);
        left -= batch;
    }
    return sizes;
}

// Lanes take a batch of few files as long as a full one: batches fill the
// lanes, and the last ones are cut so that every thread gets as many. The
// counts are what the lanes need (the inputs over the lanes, rounded up)
// rounded up to a multiple of the threads, or four for each of several
// threads while every batch stays at least half full.
TEST(LaneBatches, FillTheLanesAndGiveEveryThreadAsMany) {
    struct Case {
        size_t total, window;
        unsigned threads;
        size_t lanes, batches, full;  // full: batches of |lanes| before the end was in sight
    } const cases[] = {
        {2000, 4096, 1, 32, 63, 0},   // 62 of 32 and one of 16, or near
        {2000, 4096, 2, 32, 64, 0},   // 32 for each thread
        {2000, 4096, 4, 32, 64, 0},   // 16 for each
        {2000, 4096, 15, 32, 75, 0},  // 5 for each
        {2000, 4096, 2, 16, 126, 0},  // AVX2's lanes: batches of 16 at most
        {2000, 4096, 2, 64, 32, 0},   // AVX-512's: 16 for each thread
        {2000, 4096, 15, 64, 60, 0},  // 3 would fill them; 4 of 33 or 34 for each
        {500, 4096, 15, 64, 15, 0},   // 4 each would leave them less than half full
        {100, 4096, 1, 64, 2, 0},     // one thread has nothing to even out: 2, not 3
        {10, 4096, 15, 32, 10, 0},    // fewer inputs than threads: one each
        {3, 4096, 1, 32, 1, 0},
        {10000, 4096, 2, 32, 313, 185},  // a walk: 185 full, then 4,080 left in 128
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.total << " inputs, " << c.threads << " threads, " << c.lanes << " lanes");
        const std::vector<size_t> sizes = batches_of(c.total, c.window, c.threads, c.lanes);
        size_t sum = 0;
        for (size_t size : sizes) sum += size;
        EXPECT_EQ(sum, c.total);
        EXPECT_EQ(sizes.size(), c.batches);
        for (size_t i = 0; i < c.full && i < sizes.size(); ++i) EXPECT_EQ(sizes[i], c.lanes) << i;
        if (sizes.size() <= c.full) continue;
        // The rest in batches of equal size, within one, none beyond the lanes.
        const auto [least, most] =
            std::minmax_element(sizes.begin() + static_cast<long>(c.full), sizes.end());
        EXPECT_LE(*most - *least, 1u);
        EXPECT_LE(*most, c.lanes);
    }
}

}  // namespace
