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
#include <utility>

#include "command.h"
#include "file_io.h"
#include "hex.h"
#include "keys.h"
#include "os/platform.h"
#include "rsa/rsa.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

// CLI11 writes the parsed option straight into this field, so the initial value is what
// run_rsa_keygen sees when -o is absent.
struct RsaKeygenOptions {
    std::string out = "-";  // "-": standard output
};

// Shared layout for encrypt and decrypt. For both fields "-" means standard input, and number
// starts out that way, so leaving the number off the command line reads it from there.
struct RsaCryptOptions {
    std::string key;
    std::string number = "-";
};

// Leaves ample room for the largest key accepted: 16384 bits are 4096 hex digits, so n, e and d
// together need about 12 KiB.
constexpr size_t kMaxKeyFile = 64 * 1024;
// Far above the 1024 bits that keygen makes; the square-and-multiply loop
// grows with the cube of the size, and a key file of 32 KiB would take
// minutes of work.
constexpr int kMaxKeyBits = 16384;
constexpr size_t kMaxNumberText = 1024 * 1024;

// An empty Bignum means that the file had no such line. read_key guarantees only n; crypt checks
// for the one exponent it needs.
struct RsaKey {
    Bignum n, e, d;
};

RsaKey read_key(const std::string &path) {
    platform::Info info;
    const Buffer file =
        read_input(path, kMaxKeyFile, "an RSA key file is a few lines of hex", 0, &info);
    // A public key that others can rewrite is a planted key too. What was
    // opened by name is judged whatever it is (a FIFO, a device), and before
    // its content is looked at; the caller's own streams when they are a file.
    const bool judged = opened_by_name(path) || info.kind == platform::Kind::Regular;
    const std::string name = "RSA key file " + shown(path);
    if (judged) check_who_may_change(name, info);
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
        Bignum *slot = label == "n"   ? &key.n
                       : label == "e" ? &key.e
                       : label == "d" ? &key.d
                                      : nullptr;
        if (slot == nullptr) fail(where + ": unknown label '" + std::string(label) + "'");
        if (*slot) fail(where + ": a second '" + std::string(label) + "'");
        *slot = parse_hex(trim(line.substr(colon + 1)));
        if (!*slot) fail(where + ": '" + std::string(label) + "' is not a hex number");
        const int bits = BN_num_bits(slot->get());
        if (bits > kMaxKeyBits) {
            fail(where + ": '" + std::string(label) + "' has " + std::to_string(bits) +
                 " bits; keys of more than " + std::to_string(kMaxKeyBits) + " bits are refused");
        }
    }
    if (!key.n) fail(name + " has no modulus 'n'");
    // Every number is 0 modulo 1, and e = 0 would give 1, which is not below n.
    if (BN_is_zero(key.n.get())) fail(name + ": the modulus n is zero");
    if (BN_is_one(key.n.get())) fail(name + ": the modulus n is 1");
    if (judged && key.d) check_who_may_read(name, info);
    return key;
}

// A bad argument is reported through misuse, bad standard input through fail. The piped text is
// trimmed first, so the newline that echo or crypt adds does no harm.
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
    if (options.key.empty()) misuse("the key file name is empty (-k needs the name of a file)");
    if (options.key == "-" && options.number == "-") {
        misuse("standard input cannot hold both the key and the number");
    }
    const RsaKey key = read_key(options.key);
    const Bignum &exponent = decrypt ? key.d : key.e;
    if (!exponent) {
        fail("RSA key file " + shown(options.key) + " has no exponent '" + (decrypt ? "d" : "e") +
             "'");
    }
    const Bignum number = read_number(options.number);
    // The library reduces modulo n without a word; the result would not
    // turn back into this number.
    if (BN_cmp(number.get(), key.n.get()) >= 0) {
        fail("the number is not below the modulus n: textbook RSA gives back only numbers below n");
    }
    const Bignum result(dazorid32::detail::rsa_mod_exp(number.get(), exponent.get(), key.n.get()));
    if (!result) fail(std::string(decrypt ? "decryption" : "encryption") + " failed");
    Buffer line;
    append_hex(line, result.get());
    line.append("\n", 1);
    write_output("-", line.data(), line.size(), Access::Usual);
    return 0;
}

int run_rsa_keygen(const RsaKeygenOptions &options) {
    if (options.out.empty()) misuse("the output name is empty (-o needs the name of a file)");
    refuse_existing(options.out);
    const Bignum n(BN_new()), e(BN_new()), d(BN_new());
    if (!n || !e || !d) fail("out of memory");
    if (dazorid32::detail::rsa_gen_keys(n.get(), d.get(), e.get()) != 1) {
        fail("RSA key generation failed");
    }
    Buffer text;
    for (const auto &[label, number] :
         {std::pair{"n: ", n.get()}, std::pair{"e: ", e.get()}, std::pair{"d: ", d.get()}}) {
        text.append(label, 3);
        append_hex(text, number);
        text.append("\n", 1);
    }
    write_new_private_file(options.out, text.data(), text.size());
    return 0;
}

}  // namespace

void dazorid::cmd_rsa(CLI::App *rsa, CommandSet &commands) {
    rsa->description("Textbook RSA: 1024-bit keys, no padding");
    rsa->require_subcommand(1);
    auto keygen_options = std::make_shared<RsaKeygenOptions>();
    CLI::App *keygen =
        rsa->add_subcommand("keygen", "Make a key and print n, e and d in hex, one per line");
    keygen
        ->add_option("-o,--output", keygen_options->out,
                     "Write the key to this new file (access rights 600) instead")
        ->type_name("PATH");
    commands.on(keygen, [keygen_options] { return run_rsa_keygen(*keygen_options); });
    for (const bool decrypt : {false, true}) {
        auto options = std::make_shared<RsaCryptOptions>();
        CLI::App *command =
            rsa->add_subcommand(decrypt ? "decrypt" : "encrypt",
                                decrypt ? "Compute NUMBER^d mod n" : "Compute NUMBER^e mod n");
        // --key, the older spelling, is still a prefix of --key-file.
        command
            ->add_option("-k,--key-file", options->key,
                         "Key file as 'rsa keygen --output' writes it")
            ->type_name("PATH")
            ->required();
        command
            ->add_option("number", options->number,
                         "The number in hex, below n; - reads it from standard input")
            ->type_name("HEX")
            ->capture_default_str();
        commands.on(command, [options, decrypt] { return crypt(*options, decrypt); });
    }
}
