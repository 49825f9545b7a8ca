// SPDX-License-Identifier: Apache-2.0
// Hex text: of digests and fingerprints, and of RSA's big numbers.
#ifndef DAZORID_TOOLS_HEX_H
#define DAZORID_TOOLS_HEX_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>

#include "buffer.h"

namespace dazorid {

// hex_of gives two lowercase hex digits per byte.
std::string hex_of(const unsigned char *data, size_t size);

// Owning pointers for OpenSSL's big numbers; clear_free wipes them first.
struct BignumFree {
    void operator()(BIGNUM *number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// parse_hex reads a non-negative number in hex digits, with an optional 0x
// in front and no sign. Returns null when |text| is not such a number.
Bignum parse_hex(std::string_view text);

// append_hex appends the lowercase hex digits of |number| ("0" for zero) to
// |out|, leaving no copy of them anywhere else: for secrets.
void append_hex(Buffer &out, const BIGNUM *number);
// to_hex gives the same digits as a string, for numbers that are no secret.
std::string to_hex(const BIGNUM *number);

}  // namespace dazorid

#endif
