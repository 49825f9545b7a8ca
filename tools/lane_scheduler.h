// SPDX-License-Identifier: Apache-2.0
// The checksums of several files on one thread at once, one file per lane
// of the vector MD5: a lane whose file ends takes the next file, so that
// files of any sizes keep every lane busy.
#ifndef DAZORID_TOOLS_LANE_SCHEDULER_H
#define DAZORID_TOOLS_LANE_SCHEDULER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "buffer.h"
#include "common/wipe.h"
#include "digest/md5.h"
#include "file_io.h"
#include "progress.h"

namespace dazorid {

// One input of a batch, and what became of it. Its digest is wiped when it
// goes away, however the batch ends: what a file holds may be private.
struct LaneInput {
    const std::string *path = nullptr;  // "-": standard input
    // A name that does not exist gives Missing, without a message.
    bool skip_missing = false;
    enum class Outcome { Digested, Missing, Failed } outcome = Outcome::Failed;
    unsigned char digest[dazorid32::detail::kMd5Bytes] = {};
    std::string error;  // why it failed, naming the file

private:
    dazorid32::detail::Wipe<decltype(digest)> wipe_digest_{digest};
};

// What digests one open input on a chain of its own (standard input, a
// pipe, a file large enough to be read on a thread beside its digest):
// writes the digest, or throws Failure as a read of the lanes would.
using DigestAlone = std::function<void(InputFile &input, unsigned char (&digest)[16])>;

// digest_on_lanes digests inputs[0 .. count) on the calling thread, each
// with the messages that a digest of it alone would give: a file cut or
// grown while it was read fails. Regular files below |alone_from| bytes go
// on the lanes, read in pieces into |pieces|; every other input goes to
// |alone| as it comes, while the lanes wait. A thread keeps its |pieces|
// from one batch to the next, so that they are made, and wiped, once.
void digest_on_lanes(LaneInput *inputs, std::size_t count, Buffer &pieces, Progress &progress,
                     std::uint64_t alone_from, const DigestAlone &alone);

// The most files that digest_on_lanes keeps going at once on this CPU.
unsigned md5_lane_capacity();

// LaneBatches sizes the batches that a listing of inputs is cut into for
// |threads| threads whose lanes each keep |lanes| files going: a batch of
// fewer files takes the lanes as long as a full one (idle lanes run beside
// the busy ones), so batches are never cut small to even out the threads.
// Until the end of the listing is in sight every batch has |most| inputs;
// from then on the rest is cut into batches of equal size (within one), as
// many as fill the lanes and give every thread the same number. Several
// threads get at least four each, as long as every batch stays at least
// half full: the opening and reading of each file is work that smaller
// batches share out more evenly.
class LaneBatches {
public:
    LaneBatches(unsigned threads, std::size_t lanes, std::size_t most)
        : threads_(threads < 1 ? 1 : threads), lanes_(lanes < 1 ? 1 : lanes), most_(most) {}
    // The size of the next batch, with |left| inputs found ahead: all that
    // are left when |all_found|. 0 only when none are left.
    std::size_t next(std::size_t left, bool all_found);

private:
    std::size_t threads_, lanes_, most_;
    std::size_t planned_ = 0;  // the batches still to make, once all are found
};

}  // namespace dazorid

#endif
