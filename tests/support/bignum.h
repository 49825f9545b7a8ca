// SPDX-License-Identifier: Apache-2.0
// Ownership of OpenSSL big numbers and their hex text.
#ifndef DAZORID32_TESTS_SUPPORT_BIGNUM_H
#define DAZORID32_TESTS_SUPPORT_BIGNUM_H

#include <memory>
#include <string>

#include <openssl/bn.h>

namespace dazorid32::test {

struct BnFree {
    void operator()(BIGNUM *number) const noexcept { BN_free(number); }
};
struct BnCtxFree {
    void operator()(BN_CTX *ctx) const noexcept { BN_CTX_free(ctx); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// The number written in |text| in hex; throws when OpenSSL cannot read it.
BnPtr bn_from_hex(const char *text);
// Upper-case hex as OpenSSL prints it, "(null)" for no number.
std::string bn_to_hex(const BIGNUM *number);
BnPtr bn_from_word(BN_ULONG word);

}  // namespace dazorid32::test

#endif
