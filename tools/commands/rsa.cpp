// SPDX-License-Identifier: Apache-2.0
// rsa keygen, encrypt and decrypt. Keys travel as a small text file:
//   n: <hex>
//   e: <hex>
//   d: <hex>
// A file without its d line is a public key: enough for encrypt.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "capture.h"
#include "command.h"
#include "dazorid32.h"
#include "hex.h"
#include "file_io.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

struct RsaKeygenOptions {
    std::string out;  // empty: standard output
};

struct RsaCryptOptions {
    std::string key;
    std::string number = "-";
};

constexpr size_t kMaxKeyFile = 64 * 1024;
// Far above the 1024 bits that keygen makes; the square-and-multiply loop
// grows with the cube of the size, and a key file of 32 KiB would take
// minutes of work.
constexpr int kMaxKeyBits = 16384;
constexpr size_t kMaxNumberText = 1024 * 1024;

struct RsaKey {
    Bignum n, e, d;
};

RsaKey read_key(const std::string &path) {
    const Buffer file = read_input(path, kMaxKeyFile, "an RSA key file is a few lines of hex");
    std::string_view rest(reinterpret_cast<const char *>(file.data()), file.size());
    RsaKey key;
    for (int number = 1; !rest.empty(); ++number) {
        const size_t end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::string where = "RSA key file " + shown(path) + " line " + std::to_string(number);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) fail(where + ": not 'label: hex'");
        const std::string_view label = trim(line.substr(0, colon));
        Bignum *slot = label == "n" ? &key.n : label == "e" ? &key.e : label == "d" ? &key.d : nullptr;
        if (slot == nullptr) fail(where + ": unknown label '" + std::string(label) + "'");
        if (*slot) fail(where + ": a second '" + std::string(label) + "'");
        *slot = parse_hex(trim(line.substr(colon + 1)));
        if (!*slot) fail(where + ": '" + std::string(label) + "' is not a hex number");
        const int bits = BN_num_bits(slot->get());
        if (bits > kMaxKeyBits) {
            fail(where + ": '" + std::string(label) + "' has " + std::to_string(bits) +
                 " bits; keys of more than " + std::to_string(kMaxKeyBits) +
                 " bits are refused");
        }
    }
    if (!key.n) fail("RSA key file " + shown(path) + " has no modulus 'n'");
    if (BN_is_zero(key.n.get())) fail("RSA key file " + shown(path) + ": the modulus n is zero");
    return key;
}

Bignum read_number(const std::string &argument) {
    if (argument != "-") {
        Bignum number = parse_hex(argument);
        if (!number) misuse("'" + argument + "' is not a hex number");
        return number;
    }
    const Buffer text = read_input("-", kMaxNumberText, "a number is at most 1 MiB of hex digits");
    Bignum number =
        parse_hex(trim(std::string_view(reinterpret_cast<const char *>(text.data()), text.size())));
    if (!number) fail("standard input does not hold a hex number");
    return number;
}

int crypt(const RsaCryptOptions &options, bool decrypt) {
    const RsaKey key = read_key(options.key);
    const Bignum &exponent = decrypt ? key.d : key.e;
    if (!exponent) {
        fail("RSA key file " + shown(options.key) + " has no exponent '" +
             (decrypt ? "d" : "e") + "'");
    }
    const Bignum number = read_number(options.number);
    // The library reduces modulo n without a word; the result would not
    // turn back into this number.
    if (BN_cmp(number.get(), key.n.get()) >= 0) {
        fail("the number is not below the modulus n: textbook RSA gives back only numbers below n");
    }
    const Bignum result(decrypt ? RSA_decrypt(number.get(), exponent.get(), key.n.get())
                                : RSA_encrypt(number.get(), exponent.get(), key.n.get()));
    if (!result) fail(std::string(decrypt ? "RSA_decrypt" : "RSA_encrypt") + " failed");
    const std::string line = to_hex(result.get()) + "\n";
    write_output("-", line.data(), line.size(), Access::Usual);
    return 0;
}

int run_rsa_keygen(const RsaKeygenOptions &options) {
    if (!options.out.empty()) refuse_existing(options.out);
    const Bignum n(BN_new()), e(BN_new()), d(BN_new());
    if (!n || !e || !d) fail("out of memory");
    int32_t made = 0;
    const std::string printed =
        capture_stdout([&] { made = RSA_gen_keys(n.get(), d.get(), e.get()); });
    if (made != 1 || !printed.empty()) {
        const std::string_view said = trim(printed);
        fail("RSA key generation failed" + (said.empty() ? "" : ": " + std::string(said)));
    }
    std::string text = "n: " + to_hex(n.get()) + "\ne: " + to_hex(e.get()) +
                       "\nd: " + to_hex(d.get()) + "\n";
    try {
        if (options.out.empty()) {
            write_output("-", text.data(), text.size(), Access::Private);
        } else {
            write_new_private_file(options.out, text.data(), text.size());
        }
    } catch (...) {
        OPENSSL_cleanse(text.data(), text.size());
        throw;
    }
    OPENSSL_cleanse(text.data(), text.size());
    return 0;
}

}  // namespace

void dazorid::cmd_rsa(CLI::App *rsa, CommandSet &commands) {
    rsa->description("Textbook RSA: 1024-bit keys, no padding");
    rsa->require_subcommand(1);
    auto keygen_options = std::make_shared<RsaKeygenOptions>();
    CLI::App *keygen =
        rsa->add_subcommand("keygen", "Make a key and print n, e and d in hex, one per line");
    keygen->add_option("-o,--output,--out", keygen_options->out,
                       "Write the key to this new file (access rights 600) instead")
        ->type_name("PATH");
    commands.on(keygen, [keygen_options] { return run_rsa_keygen(*keygen_options); });
    for (const bool decrypt : {false, true}) {
        auto options = std::make_shared<RsaCryptOptions>();
        CLI::App *command = rsa->add_subcommand(decrypt ? "decrypt" : "encrypt",
                                                decrypt ? "Compute NUMBER^d mod n"
                                                        : "Compute NUMBER^e mod n");
        command->add_option("-k,--key", options->key, "Key file as 'rsa keygen --output' writes it")
            ->type_name("PATH")
            ->required();
        command->add_option("number", options->number,
                            "The number in hex, below n; - reads it from standard input")
            ->type_name("HEX")
            ->capture_default_str();
        commands.on(command, [options, decrypt] { return crypt(*options, decrypt); });
    }
}
