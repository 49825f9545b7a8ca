// SPDX-License-Identifier: Apache-2.0
// Decryption of one segment of ciphertext, on OpenSSL's one chain or, where
// the build found the multi-buffer library and the CPU has AVX-512, on 16
// vector lanes: CBC decryption needs of each block only its ciphertext and
// the block before, so 16 stretches of a segment decrypt at once. Which of
// the two sources serves is chosen by the build (des_lanes_*.cpp).
#ifndef DAZORID_TOOLS_DES_LANES_H
#define DAZORID_TOOLS_DES_LANES_H

#include <cstddef>

#include "keys.h"

namespace dazorid {

enum class DecryptPath {
    Best,     // the lanes when they can run here, OpenSSL otherwise
    OpenSsl,  // one chain through OpenSSL
    Lanes,    // the lanes; refused where they cannot run
};

// lanes_unavailable says why the lanes cannot run here, or is null when
// they can. Decided once per process from the build and the CPU.
const char *lanes_unavailable();

// decrypt_segment decrypts in place the |length| bytes at |data|, a
// multiple of 8, chained from |iv| (the ciphertext block before them). It
// returns false, leaving |data| as it is, only when |path| asks for the
// lanes and they cannot run here.
bool decrypt_segment(const Keys &keys, unsigned char *data, std::size_t length,
                     const unsigned char (&iv)[8], DecryptPath path = DecryptPath::Best);

}  // namespace dazorid

#endif
