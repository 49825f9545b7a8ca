// SPDX-License-Identifier: Apache-2.0
// Several messages at once on the lanes of every version this CPU runs,
// each against OpenSSL's EVP_md5. The input's first byte gives the number of
// messages (1 to 40, more than the widest lanes, so that lanes refill), the
// next byte of each message its length, and two bytes the sizes of the
// pieces it is fed in; the rest of the input is the messages' bytes, taken
// in turn.
#include <cstring>
#include <vector>

#include "digest/md5_lanes.h"
#include "fuzz_support.h"

using namespace dazorid32::fuzz;
using dazorid32::detail::Md5LaneKind;
using dazorid32::detail::Md5Lanes;

namespace {

struct Stream {
    Bytes bytes;
    size_t pieces[2] = {};
    size_t fed = 0, turn = 0;
};

void check(Md5LaneKind kind, const std::vector<Stream> &given) {
    std::vector<Stream> streams = given;
    Md5Lanes lanes(kind);
    std::vector<size_t> on(lanes.lanes());
    size_t next = 0, finished = 0;
    while (finished < streams.size()) {
        for (unsigned lane = 0; lane < lanes.lanes(); ++lane) {
            if (lanes.state(lane) == Md5Lanes::Lane::Done) {
                unsigned char digest[dazorid32::detail::kMd5Bytes];
                lanes.take(lane, digest);
                const Stream &stream = streams[on[lane]];
                FUZZ_CHECK(std::memcmp(digest, evp_md5(stream.bytes).data(), 16) == 0);
                ++finished;
            }
            if (lanes.state(lane) == Md5Lanes::Lane::Idle && next < streams.size()) {
                lanes.start(lane);
                on[lane] = next++;
            }
            if (lanes.state(lane) == Md5Lanes::Lane::Hungry) {
                Stream &stream = streams[on[lane]];
                if (stream.fed == stream.bytes.size()) {
                    lanes.end(lane);
                } else {
                    const size_t piece = stream.pieces[stream.turn++ % 2];
                    const size_t part = std::min(piece, stream.bytes.size() - stream.fed);
                    lanes.give(lane, stream.bytes.data() + stream.fed, part);
                    stream.fed += part;
                }
            }
        }
        lanes.run();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input input(data, size);
    unsigned char count = 0;
    if (!input.take(&count, 1)) return 0;
    std::vector<Stream> streams(count % 40 + 1);
    std::vector<size_t> lengths;
    for (Stream &stream : streams) {
        unsigned char header[3] = {};
        input.take(header, sizeof header);
        lengths.push_back(header[0] * size_t{4});
        // Pieces of 1 to 256 bytes: empty pieces would feed nothing forever.
        stream.pieces[0] = size_t{header[1]} + 1;
        stream.pieces[1] = size_t{header[2]} + 1;
    }
    // The bytes go to the streams in turn, a few at a time, until each has
    // its length or the input runs out.
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].bytes.size() >= lengths[i] || input.left() == 0) continue;
            const Bytes part =
                input.take_up_to(std::min<size_t>(7, lengths[i] - streams[i].bytes.size()));
            streams[i].bytes.insert(streams[i].bytes.end(), part.begin(), part.end());
            more = true;
        }
    }
    for (const Md5LaneKind kind : dazorid32::detail::kMd5LaneKinds) {
        if (dazorid32::detail::md5_lane_unavailable(kind) == nullptr) check(kind, streams);
    }
    return 0;
}
