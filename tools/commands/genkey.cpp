// SPDX-License-Identifier: Apache-2.0
// genkey: a fresh triple-DES key as one line of text.
#include <string>

#include "command.h"
#include "common/wipe.h"
#include "des/genkey.h"
#include "des/keys.h"
#include "file_io.h"
#include "status.h"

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
    namespace detail = dazorid32::detail;
    detail::KeyBlock block;
    const detail::Wipe<detail::KeyBlock> wipe_block(block);
    if (!detail::make_key_block(block)) fail("no key could be made (the random source failed)");
    char line[detail::kKeyTextBytes];
    const detail::Wipe<decltype(line)> wipe_line(line);
    detail::key_text(block, line);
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
