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
// Where each lane's piece begins, one cache line further on than a whole
// piece: the lanes hash their blocks at the same offset at the same time,
// and pieces a power of two apart would put all those blocks in the same
// few sets of the cache, which then has to evict them from one another.
constexpr std::size_t kLaneStride = kLanePiece + 64;

// The batches each thread gets of the end of a listing, at least, while
// they stay at least half full.
constexpr std::size_t kEvenBatches = 4;

// How much of a lane's next piece to ask for. The last piece of a regular
// file is asked for with one byte more than the file lacks, which the
// stride has room for: a read that gets just what was lacking has met the
// end, and the read that would only have said so is saved.
std::size_t piece_wanted(const InputFile &file) {
    const std::uint64_t size = file.info().size, read = file.bytes_read();
    if (!file.regular() || read > size || size - read > kLanePiece) return kLanePiece;
    return static_cast<std::size_t>(size - read) + 1;
}

}  // namespace

unsigned md5_lane_capacity() {
    return dazorid32::detail::md5_lane_width(dazorid32::detail::md5_lane_best());
}

std::size_t LaneBatches::next(std::size_t left, bool all_found) {
    if (left == 0) return 0;
    if (!all_found) return std::min(left, most_);
    if (planned_ == 0) {
        const std::size_t fills = (left + lanes_ - 1) / lanes_;
        std::size_t each = (fills + threads_ - 1) / threads_;
        if (threads_ > 1) {
            // Every file also costs its opening and reading, which a batch
            // of fewer files spends less on: with a few more batches, none
            // of them less than half full, the threads end closer together.
            const std::size_t half_full = left / (threads_ * std::max<std::size_t>(lanes_ / 2, 1));
            each = std::max(each, std::min(kEvenBatches, half_full));
        }
        planned_ = each * threads_;
    }
    const std::size_t batch = std::clamp<std::size_t>((left + planned_ - 1) / planned_, 1, most_);
    --planned_;
    return batch;
}

void digest_on_lanes(LaneInput *inputs, std::size_t count, Buffer &pieces, Progress &progress,
                     std::uint64_t alone_from, const DigestAlone &alone) {
    Md5Lanes lanes;
    const unsigned width = static_cast<unsigned>(std::min<std::size_t>(count, lanes.lanes()));
    // The bytes of every lane's reads, in one block of the caller's, which
    // wipes them when it goes: whatever is digested may be private.
    if (pieces.size() < width * kLaneStride) pieces.resize(width * kLaneStride);
    std::vector<std::optional<InputFile>> files(width);
    std::vector<LaneInput *> of_lane(width, nullptr);
    std::vector<bool> at_end(width, false);  // the lane's last read met the end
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
            at_end[lane] = false;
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
                if (at_end[lane]) {
                    lanes.end(lane);
                    break;
                }
                InputFile &file = *files[lane];
                const std::size_t wanted = piece_wanted(file);
                std::size_t got = 0;
                try {
                    got = file.read(pieces.data() + lane * kLaneStride, wanted);
                } catch (const Failure &failure) {
                    failed(*of_lane[lane], failure);
                    lanes.drop(lane);
                    files[lane].reset();
                    break;
                }
                if (got == 0) {
                    lanes.end(lane);
                } else {
                    // Short of what was asked, with every byte the file
                    // held when opened: not a file that merely reports more
                    // than it holds, nor one that gives pieces short of it.
                    at_end[lane] =
                        got < wanted && file.regular() && file.bytes_read() == file.info().size;
                    lanes.give(lane, pieces.data() + lane * kLaneStride, got);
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
