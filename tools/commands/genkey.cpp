// SPDX-License-Identifier: Apache-2.0
// genkey: a fresh triple-DES key as one line of text.
#include <string>

#include "command.h"
#include "common/wipe.h"
#include "dazorid32.h"
#include "file_io.h"
#include "keys.h"
#include "status.h"
#include "text.h"

namespace {

using namespace dazorid;

struct GenkeyOptions {
    std::string out = "-";  // "-": standard output
};

int run_genkey(const GenkeyOptions &options) {
    // An unset variable in a script must not print the key instead of
    // keeping it.
    if (options.out.empty()) fail("the output name is empty (-o needs the name of a file)");
    refuse_existing(options.out);
    char line[kKeyTextChars + 1];
    const dazorid32::detail::Wipe<decltype(line)> wipe(line);
    DESede_genkey(line);
    bool well_formed = line[0] != '\0' && line[kKeyTextChars] == '\n';
    for (size_t i = 0; well_formed && i < kKeyTextChars; ++i) {
        well_formed = is_base64_alphabet(line[i]);
    }
    if (!well_formed) fail("no key could be made (the random source failed)");
    write_new_private_file(options.out, line, sizeof line);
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
