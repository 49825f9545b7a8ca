// SPDX-License-Identifier: Apache-2.0
// Triple-DES CBC over one segment of a longer message, and the digit padding
// that ends every message: what DESede_encrypt and DESede_decrypt do in one
// call, in pieces, so that a message of any length streams.
#ifndef DAZORID32_DES_CBC_H
#define DAZORID32_DES_CBC_H

#include <cstddef>

#include "dazorid32.h"
#include "des/padding.h"

namespace dazorid32::detail {

// ede3_cbc_segment encrypts (DES_ENCRYPT) or decrypts (DES_DECRYPT) the
// |length| bytes at |in|, a multiple of 8, into |out| (which may be |in|).
// |chain| is the block to chain from (all zero at the start of a message)
// and receives the block to chain the next segment from: the last block of
// ciphertext, in either direction.
void ede3_cbc_segment(const DESede_key_schedule &keys, const unsigned char *in, unsigned char *out,
                      std::size_t length, DES_cblock &chain, int direction);

// pad_tail writes, behind the |tail_length| (0 to 7) bytes that end a
// message at |tail|, p = 8 - tail_length bytes of the digit p, and returns 8,
// the length of the last block. |tail| has room for 8 bytes.
std::size_t pad_tail(unsigned char *tail, std::size_t tail_length);

// pad_count reads the count from the last plaintext byte of a message:
// 1 to 8, or -1 when that byte is no pad digit (wrong keys, damaged data).
int pad_count(unsigned char last);

// unpad_tail undoes pad_tail on the decrypted last block of a message, the
// 8 bytes at |block|: it zeroes the pad and returns how many bytes before
// it are plaintext, 0 to 7. -1, the block left as it is, when its last byte
// is no pad digit. Every decryption ends here, whether of one buffer or of
// a stream of segments.
int unpad_tail(unsigned char *block);

}  // namespace dazorid32::detail

#endif
