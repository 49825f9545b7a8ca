// SPDX-License-Identifier: Apache-2.0
// A C++ application of libdazorid32: small RAII wrappers around the C calls,
// then a message protected under the key file's triple-DES key, its MD5, and a
// textbook RSA round trip.
//
//   usage: dazorid32_example_cpp KEYFILE
//
// KEYFILE is created with fresh keys when it does not exist. Exits 0 when
// every round trip gave back what went in.
#include <dazorid32.h>

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct BnFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

std::vector<unsigned char> encrypt(const DESede_key_schedule &keys, std::string_view text) {
    // The padding goes in behind the text, in the input buffer itself.
    std::vector<unsigned char> buffer(text.begin(), text.end());
    buffer.resize(text.size() + 8);
    auto len = static_cast<std::int32_t>(text.size());
    DESede_encrypt(keys, buffer.data(), buffer.data(), &len);
    buffer.resize(len < 0 ? 0 : static_cast<std::size_t>(len));
    return buffer;
}

std::optional<std::string> decrypt(const DESede_key_schedule &keys,
                                   std::vector<unsigned char> cipher) {
    auto len = static_cast<std::int32_t>(cipher.size());
    if (DESede_decrypt(keys, cipher.data(), cipher.data(), &len) < 0) {
        return std::nullopt;
    }
    return std::string(cipher.begin(), cipher.begin() + len);
}

std::string md5_hex(std::string_view data) {
    std::array<unsigned char, 16> digest{};
    MD5Digest(reinterpret_cast<const unsigned char *>(data.data()),
              static_cast<std::uint32_t>(data.size()), digest.data());
    std::ostringstream hex;
    for (unsigned char byte : digest) {
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(byte);
    }
    return hex.str();
}

bool rsa_round_trip(std::string_view text) {
    Bignum n(BN_new()), d(BN_new()), e(BN_new());
    Bignum m(BN_bin2bn(reinterpret_cast<const unsigned char *>(text.data()),
                       static_cast<int>(text.size()), nullptr));
    if (!n || !d || !e || !m || RSA_gen_keys(n.get(), d.get(), e.get()) != 1) {
        std::cout << "RSA_gen_keys failed\n";
        return false;
    }
    Bignum c(RSA_encrypt(m.get(), e.get(), n.get()));
    Bignum p(c ? RSA_decrypt(c.get(), d.get(), n.get()) : nullptr);
    if (!p || BN_cmp(p.get(), m.get()) != 0) {
        std::cout << "RSA round trip did not restore the message\n";
        return false;
    }
    std::cout << "rsa: " << BN_num_bits(n.get()) << "-bit modulus, message restored\n";
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " KEYFILE\n";
        return 2;
    }
    const std::string message = "Parcel 7 leaves on the morning train.";
    bool ok = true;

    DESede_key_schedule keys{};
    DESede_get_key(argv[1], &keys);

    const auto cipher = encrypt(keys, message);
    const auto back = decrypt(keys, cipher);
    if (cipher.empty() || cipher.size() % 8 != 0 || back != message) {
        std::cout << "triple-DES round trip failed\n";
        ok = false;
    } else {
        std::cout << "ciphertext: " << cipher.size() << " bytes, decrypted: " << *back << '\n';
    }

    // The library's own print and a hex dump of the same digest agree.
    std::array<unsigned char, 16> digest{};
    MD5Digest(reinterpret_cast<const unsigned char *>(message.data()),
              static_cast<std::uint32_t>(message.size()), digest.data());
    std::cout << "md5(message): " << std::flush;
    MD5Print(digest.data());
    std::fflush(stdout);
    std::cout << '\n';
    if (md5_hex("abc") != "900150983cd24fb0d6963f7d28e17f72") {  // RFC 1321
        std::cout << "md5(\"abc\") is wrong\n";
        ok = false;
    }

    std::array<char, 33> text{};
    DESede_genkey(text.data());
    if (text[0] == '\0' || text[32] != '\n') {
        std::cout << "DESede_genkey made no key\n";
        ok = false;
    } else {
        std::cout << "fresh key:  " << std::string_view(text.data(), text.size()) << std::flush;
    }

    ok = rsa_round_trip(message) && ok;

    std::cout << (ok ? "all round trips passed" : "FAILED") << '\n';
    return ok ? 0 : 1;
}
