// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define DAZORID_ISATTY _isatty
#else
#include <unistd.h>
#define DAZORID_ISATTY isatty
#endif

namespace dazorid {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(250);
// Before this many seconds a rate or a time left would say little.
constexpr double kSteady = 0.25;

bool error_is_terminal() { return DAZORID_ISATTY(2) != 0; }

std::string duration(double seconds) {
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

std::string byte_count(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

Progress::Progress(bool wanted, std::optional<std::uint64_t> total)
    : shown_(wanted && error_is_terminal()),
      total_known_(total.has_value()),
      total_bytes_(total.value_or(0)),
      start_(Clock::now()) {
    // The first bytes draw the line at once, so that even a short run shows
    // it; then it is rewritten at most every kInterval.
    next_draw_ = start_.time_since_epoch().count();
}

Progress::~Progress() { clear(); }

void Progress::add(std::uint64_t bytes) {
    // Unseen, the count would only cost the threads a cache line they pass
    // between them at every read.
    if (!shown_) return;
    const std::uint64_t done = done_ += bytes;
    std::int64_t due = next_draw_.load(std::memory_order_relaxed);
    const std::int64_t now = Clock::now().time_since_epoch().count();
    // One thread of those that pass the moment draws; the others go on.
    if (now < due || !next_draw_.compare_exchange_strong(
                         due, (Clock::now() + kInterval).time_since_epoch().count())) {
        return;
    }
    draw(done);
}

void Progress::draw(std::uint64_t done) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string line = byte_count(done);
    if (total_known_) {
        const std::uint64_t total = total_bytes_.load();
        line += " of " + byte_count(total);
        if (total > 0) {
            line += " (" + std::to_string(done * 100 / std::max<std::uint64_t>(total, 1)) + "%)";
        }
        if (done > 0 && done < total && seconds >= kSteady) {
            const double left =
                seconds * static_cast<double>(total - done) / static_cast<double>(done);
            line += ", " + duration(left) + " left";
        }
    } else if (seconds >= kSteady) {
        line += ", " + byte_count(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) +
                "/s";
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // Blanks cover what is left of a longer line before.
    const size_t width = line.size();
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    width_ = width;
}

void Progress::clear() {
    if (!shown_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
    width_ = 0;
}

}  // namespace dazorid
