// SPDX-License-Identifier: Apache-2.0
// Segment decryption where the build has no multi-buffer library: OpenSSL's
// one chain serves every segment.
#include <cstring>

#include "common/wipe.h"
#include "des/cbc.h"
#include "des_lanes.h"

namespace dazorid {

const char *lanes_unavailable() {
    return "the build found no multi-buffer library (libipsec-mb) for the vector lanes";
}

bool decrypt_segment(const Keys &keys, unsigned char *data, std::size_t length,
                     const unsigned char (&iv)[8], DecryptPath path) {
    if (path == DecryptPath::Lanes) return false;
    DES_cblock chain;
    const dazorid32::detail::Wipe<DES_cblock> wipe_chain(chain);
    std::memcpy(chain, iv, sizeof chain);
    dazorid32::detail::ede3_cbc_segment(keys.record, data, data, length, chain, DES_DECRYPT);
    return true;
}

}  // namespace dazorid
