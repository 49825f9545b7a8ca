// SPDX-License-Identifier: Apache-2.0
// The digit padding's length rule, apart from the buffers it is applied to so
// that its bounds can be checked without buffers of 2 GiB.
#ifndef DAZORID32_DES_PADDING_H
#define DAZORID32_DES_PADDING_H

#include <cstdint>

namespace dazorid32::detail {

constexpr int32_t kDesBlock = 8;

// The length of |length| bytes once padded: the next block multiple above
// it, one to eight bytes more. -1 when |length| is negative or the padded
// length would not fit the caller's int32_t; the largest block multiple that
// does is INT32_MAX - 7.
constexpr int32_t padded_length(int32_t length) {
    if (length < 0 || length > INT32_MAX - kDesBlock) return -1;
    return length + (kDesBlock - length % kDesBlock);
}

}  // namespace dazorid32::detail

#endif
