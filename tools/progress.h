// SPDX-License-Identifier: Apache-2.0
// --progress: how far a long command has come, on one line of standard error.
#ifndef DAZORID_TOOLS_PROGRESS_H
#define DAZORID_TOOLS_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace dazorid {

// Progress shows the bytes done, with the total and the time left when the
// total is known, or else the rate: one line on standard error, drawn with
// the first bytes and rewritten at most four times a second. It shows nothing at all unless it is wanted and
// standard error is a terminal, so that a log or a script never sees it.
// add may be called from any thread.
class Progress {
public:
    Progress(bool wanted, std::optional<std::uint64_t> total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    bool shown() const { return shown_; }
    void add(std::uint64_t bytes);
    // More to come of a known total, as a walk over a tree finds it.
    void add_total(std::uint64_t bytes) { total_bytes_ += bytes; }
    // Takes the line away, so that what is printed next stands on its own;
    // the next add draws it again.
    void clear();

private:
    void draw(std::uint64_t done);

    const bool shown_;
    const bool total_known_;
    std::atomic<std::uint64_t> total_bytes_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::int64_t> next_draw_{0};  // steady ticks
    std::mutex mutex_;                        // the line on standard error
    size_t width_ = 0;                        // of the line now shown
};

// The text of a byte count: 1023 B, 1.5 KiB, 12.0 MiB, 3.2 GiB.
std::string byte_count(std::uint64_t bytes);

}  // namespace dazorid

#endif
