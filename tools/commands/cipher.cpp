// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt: files under triple DES, keys from a key file or a key
// text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "command.h"
#include "dazorid32.h"
#include "file_io.h"
#include "keys.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

struct CipherOptions {
    std::string input = "-";
    std::string output = "-";
    std::string key_file;
    std::string key_text;
    bool base64 = false;
    // Which of the two was given: an empty name must still be refused.
    const CLI::Option *key_file_option = nullptr;
    const CLI::Option *key_text_option = nullptr;
};

// One library call takes a signed 32-bit length. Encryption adds 1 to 8 bytes
// of padding, and the padded length must still fit.
constexpr size_t kMaxPlaintext = INT32_MAX - 8;
constexpr size_t kMaxCiphertext = INT32_MAX - 7;  // the largest multiple of 8
// Base64 of the largest ciphertext, with room for CR LF line ends.
constexpr size_t kMaxBase64Text = (kMaxCiphertext / 3 + 1) * 4 / 76 * 78 + 80;

bool uses_key_file(const CipherOptions &options) { return options.key_file_option->count() > 0; }

// Checks made before anything is read or written: where the keys and the
// result come from and go, so that a refused command leaves no trace.
void check_places(const CipherOptions &options) {
    if (!uses_key_file(options) && options.key_text_option->count() == 0) {
        misuse("one of --key-file and --key-text is needed");
    }
    if (options.key_text == "-" && options.input == "-" && !uses_key_file(options)) {
        misuse("standard input cannot hold both the key text and the input");
    }
    if (options.output == "-") return;
    check_output(options.output);
    const std::string &keys = uses_key_file(options) ? options.key_file : options.key_text;
    if (keys != "-" && !keys.empty() && same_file(keys, options.output)) {
        fail("the output " + shown(options.output) + " is the " +
             (uses_key_file(options) ? "key file" : "key text") +
             " itself; writing it would destroy the keys");
    }
}

int run_encrypt(const CipherOptions &options) {
    check_places(options);
    Buffer data = read_input(options.input, kMaxPlaintext,
                             "one DESede_encrypt call takes at most " +
                                 std::to_string(kMaxPlaintext) + " bytes",
                             8);
    Keys keys;
    if (uses_key_file(options)) {
        load_key_file(options.key_file, keys, true);
    } else {
        load_key_text(options.key_text, keys);
    }

    auto length = static_cast<int32_t>(data.size());
    // The padding goes into the input buffer itself, behind the data.
    data.resize(data.size() + 8);
    DESede_encrypt(keys.record, data.data(), data.data(), &length);
    if (length < 0) fail("DESede_encrypt refused the length of " + shown(options.input));

    const auto size = static_cast<size_t>(length);
    if (options.base64) {
        const std::string text = base64_lines(data.data(), size);
        write_output(options.output, text.data(), text.size(), Access::Usual);
    } else {
        write_output(options.output, data.data(), size, Access::Usual);
    }
    return 0;
}

int run_decrypt(const CipherOptions &options) {
    check_places(options);
    const std::string reason = "one DESede_decrypt call takes at most " +
                               std::to_string(kMaxCiphertext) + " bytes";
    Buffer cipher;
    if (options.base64) {
        const Buffer text = read_input(options.input, kMaxBase64Text, reason);
        const std::string_view view(reinterpret_cast<const char *>(text.data()), text.size());
        if (!base64_decode(view, cipher)) fail(shown(options.input) + " is not base64 text");
        if (cipher.size() > kMaxCiphertext) {
            fail(shown(options.input) + " is too large (" + std::to_string(cipher.size()) +
                 " bytes of ciphertext): " + reason);
        }
    } else {
        cipher = read_input(options.input, kMaxCiphertext, reason);
    }
    if (cipher.empty() || cipher.size() % 8 != 0) {
        fail(shown(options.input) + " is not a ciphertext: its length, " +
             std::to_string(cipher.size()) + " bytes, is not a positive multiple of 8");
    }
    Keys keys;
    if (uses_key_file(options)) {
        read_key_file(options.key_file, keys);
    } else {
        load_key_text(options.key_text, keys);
    }

    auto length = static_cast<int32_t>(cipher.size());
    const int32_t plain = DESede_decrypt(keys.record, cipher.data(), cipher.data(), &length);
    if (plain < 0) {
        fail(shown(options.input) +
             " does not decrypt under these keys (wrong keys or damaged data)");
    }
    write_output(options.output, cipher.data(), static_cast<size_t>(plain), Access::Private);
    return 0;
}

void add_cipher_options(CLI::App *command, CipherOptions &options, const char *input_help,
                        const char *output_help, const char *key_file_help,
                        const char *base64_help) {
    command->add_option("input", options.input, input_help)->type_name("FILE")->capture_default_str();
    command->add_option("-o,--output", options.output, output_help)
        ->type_name("FILE")
        ->capture_default_str();
    CLI::Option_group *keys =
        command->add_option_group("keys", "Where the keys come from");
    CLI::Option *key_file =
        keys->add_option("-k,--key-file", options.key_file, key_file_help)->type_name("PATH");
    CLI::Option *key_text = keys->add_option("--key-text", options.key_text,
                                             "File holding one key line as 'dazorid genkey' prints it")
                                ->type_name("PATH");
    key_file->excludes(key_text);
    options.key_file_option = key_file;
    options.key_text_option = key_text;
    command->add_flag("-a,--base64", options.base64, base64_help);
}

}  // namespace

void dazorid::cmd_encrypt(CLI::App *encrypt, CommandSet &commands) {
    auto encrypt_options = std::make_shared<CipherOptions>();
    encrypt->description("Encrypt a file with triple DES");
    add_cipher_options(encrypt, *encrypt_options, "File to encrypt; - reads standard input",
                       "Ciphertext file, replaced only when all went well; - for standard output",
                       "Key file of 24 bytes, created with fresh keys when missing",
                       "Write the ciphertext as base64 text");
    commands.on(encrypt, [encrypt_options] { return run_encrypt(*encrypt_options); });
}

void dazorid::cmd_decrypt(CLI::App *decrypt, CommandSet &commands) {
    auto decrypt_options = std::make_shared<CipherOptions>();
    decrypt->description("Decrypt a file that encrypt made");
    add_cipher_options(decrypt, *decrypt_options, "File to decrypt; - reads standard input",
                       "Plaintext file (access rights 600), replaced only when all went well; "
                       "- for standard output",
                       "Key file of 24 bytes that encrypted",
                       "Read the ciphertext as base64 text");
    decrypt->footer(
        "The format carries no integrity check: only the padding digit in the last byte\n"
        "is checked. Damage before the last block is never noticed, and wrong keys or a\n"
        "damaged last block are refused only when that byte comes out as no pad digit;\n"
        "otherwise they decrypt to garbage without a word.");
    commands.on(decrypt, [decrypt_options] { return run_decrypt(*decrypt_options); });
}
