// SPDX-License-Identifier: Apache-2.0
#include "hex.h"

#include <cctype>
#include <cstring>

#include <openssl/crypto.h>

#include "status.h"

namespace dazorid {

std::string hex_of(const unsigned char *data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

Bignum parse_hex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // BN_hex2bn takes an int count of digits and would accept a sign.
    if (text.empty() || text.size() > 1u << 20) return nullptr;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return nullptr;
    }
    // The digits may be a private exponent: no copy of them stays behind.
    Buffer digits;
    digits.append(text.data(), text.size());
    digits.append("", 1);
    BIGNUM *number = nullptr;
    const int read = BN_hex2bn(&number, reinterpret_cast<const char *>(digits.data()));
    if (read != static_cast<int>(text.size())) {
        BN_clear_free(number);
        return nullptr;
    }
    return Bignum(number);
}

void append_hex(Buffer &out, const BIGNUM *number) {
    char *digits = BN_bn2hex(number);
    if (digits == nullptr) fail("out of memory");
    const size_t size = std::strlen(digits);
    // BN_bn2hex writes whole bytes; a leading zero digit carries nothing.
    size_t at = size > 1 && digits[0] == '0' ? 1 : 0;
    for (; at < size; ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[at])));
        out.append(&c, 1);
    }
    OPENSSL_clear_free(digits, size + 1);
}

std::string to_hex(const BIGNUM *number) {
    Buffer digits;
    append_hex(digits, number);
    return std::string(reinterpret_cast<const char *>(digits.data()), digits.size());
}

}  // namespace dazorid
