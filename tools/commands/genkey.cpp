// SPDX-License-Identifier: Apache-2.0
// genkey: a fresh triple-DES key as one line of text.
#include <string>

#include <openssl/crypto.h>

#include "command.h"
#include "dazorid32.h"
#include "file_io.h"
#include "keys.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

struct GenkeyOptions {
    std::string out;  // empty: standard output
};

int run_genkey(const GenkeyOptions &options) {
    if (!options.out.empty()) refuse_existing(options.out);
    char line[kKeyTextChars + 1];
    DESede_genkey(line);
    bool well_formed = line[0] != '\0' && line[kKeyTextChars] == '\n';
    for (size_t i = 0; well_formed && i < kKeyTextChars; ++i) {
        well_formed = is_base64_alphabet(line[i]);
    }
    if (!well_formed) {
        OPENSSL_cleanse(line, sizeof line);
        fail("no key could be made (the random source failed)");
    }
    try {
        if (options.out.empty()) {
            write_output("-", line, sizeof line, Access::Private);
        } else {
            write_new_private_file(options.out, line, sizeof line);
        }
    } catch (...) {
        OPENSSL_cleanse(line, sizeof line);
        throw;
    }
    OPENSSL_cleanse(line, sizeof line);
    return 0;
}

}  // namespace

void dazorid::cmd_genkey(CLI::App *genkey, CommandSet &commands) {
    auto options = std::make_shared<GenkeyOptions>();
    genkey->description("Print a fresh triple-DES key as one line of text (32 base64 characters)");
    genkey->add_option("-o,--output,--out", options->out,
                       "Write the key line to this new file (access rights 600) instead")
        ->type_name("PATH");
    commands.on(genkey, [options] { return run_genkey(*options); });
}
