// SPDX-License-Identifier: Apache-2.0
#include "hex.h"

#include <cctype>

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
    const std::string digits(text);
    BIGNUM *number = nullptr;
    if (BN_hex2bn(&number, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_clear_free(number);
        return nullptr;
    }
    return Bignum(number);
}

std::string to_hex(const BIGNUM *number) {
    char *digits = BN_bn2hex(number);
    if (digits == nullptr) fail("out of memory");
    std::string text(digits);
    OPENSSL_clear_free(digits, text.size() + 1);
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // BN_bn2hex writes whole bytes; a leading zero digit carries nothing.
    if (text.size() > 1 && text[0] == '0') text.erase(0, 1);
    return text;
}

}  // namespace dazorid
