// SPDX-License-Identifier: Apache-2.0
// The checksums of several files on one thread at once, one file per lane.
#include "lane_scheduler.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "digest/md5_lanes.h"
#include "os/platform.h"
#include "status.h"

namespace dazorid {
namespace {

using dazorid32::detail::Md5Lanes;

// One read of a lane. All lanes' pieces together stay within a core's
// second-level cache, from where the lanes hash what was just copied.
constexpr std::size_t kLanePiece = std::size_t{16} << 10;

}  // namespace

unsigned md5_lane_capacity() {
    return dazorid32::detail::md5_lane_width(dazorid32::detail::md5_lane_best());
}

std::size_t LaneBatches::next(std::size_t left, bool all_found) {
    if (left == 0) return 0;
    if (!all_found) return std::min(left, most_);
    if (planned_ == 0) {
        const std::size_t fills = (left + lanes_ - 1) / lanes_;
        planned_ = (fills + threads_ - 1) / threads_ * threads_;
    }
    const std::size_t batch = std::clamp<std::size_t>((left + planned_ - 1) / planned_, 1, most_);
    --planned_;
    return batch;
}

void digest_on_lanes(LaneInput *inputs, std::size_t count, Progress &progress,
                     std::uint64_t alone_from, const DigestAlone &alone) {
    Md5Lanes lanes;
    const unsigned width = static_cast<unsigned>(std::min<std::size_t>(count, lanes.lanes()));
    // The bytes of every lane's reads, in one block: a block per lane would
    // go back to the system at the end of every batch and come back as new
    // pages with the next. A Buffer, so that they are wiped however the
    // batch ends: whatever is digested may be private.
    Buffer pieces;
    pieces.resize(width * kLanePiece);
    std::vector<std::optional<InputFile>> files(width);
    std::vector<LaneInput *> of_lane(width, nullptr);
    std::size_t next = 0;

    auto failed = [](LaneInput &input, const Failure &failure) {
        input.outcome = LaneInput::Outcome::Failed;
        input.error = failure.what();
    };
    // Gives the lane the next input that goes on lanes, doing on the way
    // those that do not; false when none is left.
    auto refill = [&](unsigned lane) {
        while (next < count) {
            LaneInput &input = inputs[next++];
            const std::string &path = *input.path;
            try {
                if (input.skip_missing && path != "-") {
                    platform::Info info;
                    if (platform::describe(path, info) == 0 &&
                        info.kind == platform::Kind::Missing) {
                        input.outcome = LaneInput::Outcome::Missing;
                        continue;
                    }
                }
                files[lane].emplace(path);
                InputFile &file = *files[lane];
                if (!file.regular() || file.info().size >= alone_from) {
                    alone(file, input.digest);
                    input.outcome = LaneInput::Outcome::Digested;
                    files[lane].reset();
                    continue;
                }
            } catch (const Failure &failure) {
                failed(input, failure);
                files[lane].reset();
                continue;
            }
            lanes.start(lane);
            of_lane[lane] = &input;
            return true;
        }
        return false;
    };

    // Brings a lane to Busy: the digest of an ended file out, the next file
    // in, its next piece read. False when it stays Idle, with no file left.
    auto serve = [&](unsigned lane) {
        for (;;) {
            switch (lanes.state(lane)) {
            case Md5Lanes::Lane::Busy: return true;
            case Md5Lanes::Lane::Done: {
                LaneInput &input = *of_lane[lane];
                // The digest of a file that changed while it was read is
                // no one's: it is dropped, not handed on.
                unsigned char digest[sizeof input.digest];
                const dazorid32::detail::Wipe<decltype(digest)> wipe_digest(digest);
                lanes.take(lane, digest);
                try {
                    files[lane]->check_unchanged();
                    std::memcpy(input.digest, digest, sizeof digest);
                    input.outcome = LaneInput::Outcome::Digested;
                } catch (const Failure &failure) {
                    failed(input, failure);
                }
                files[lane].reset();
                break;
            }
            case Md5Lanes::Lane::Idle:
                if (!refill(lane)) return false;
                break;
            case Md5Lanes::Lane::Hungry: {
                std::size_t got = 0;
                try {
                    got = files[lane]->read(pieces.data() + lane * kLanePiece, kLanePiece);
                } catch (const Failure &failure) {
                    failed(*of_lane[lane], failure);
                    lanes.drop(lane);
                    files[lane].reset();
                    break;
                }
                if (got == 0) {
                    lanes.end(lane);
                } else {
                    lanes.give(lane, pieces.data() + lane * kLanePiece, got);
                    progress.add(got);
                }
                break;
            }
            }
        }
    };

    for (;;) {
        bool any = false;
        for (unsigned lane = 0; lane < width; ++lane) any = serve(lane) || any;
        if (!any) return;
        lanes.run();
    }
}

}  // namespace dazorid
