// SPDX-License-Identifier: Apache-2.0
#include "bignum.h"

#include <new>
#include <stdexcept>

#include <openssl/crypto.h>

namespace dazorid32::test {

// Moves numbers between hex text, machine words and OpenSSL's BIGNUM. Each number made here goes
// straight into a BnPtr, which frees it, and a failure leaves as an exception, not as a null
// pointer.
BnPtr bn_from_hex(const char *text) {
    BIGNUM *number = nullptr;
    if (BN_hex2bn(&number, text) == 0) throw std::invalid_argument(std::string("not hex: ") + text);
    return BnPtr(number);
}

std::string bn_to_hex(const BIGNUM *number) {
    if (number == nullptr) return "(null)";
    char *text = BN_bn2hex(number);
    if (text == nullptr) throw std::bad_alloc();
    std::string copy(text);
    // BN_bn2hex allocates the text, so it goes back to OpenSSL's allocator once copied.
    OPENSSL_free(text);
    return copy;
}

BnPtr bn_from_word(BN_ULONG word) {
    BnPtr number(BN_new());
    if (!number || BN_set_word(number.get(), word) != 1) throw std::bad_alloc();
    return number;
}

}  // namespace dazorid32::test
