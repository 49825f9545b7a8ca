// SPDX-License-Identifier: Apache-2.0
// genkey: a fresh triple-DES key as one line of text, or a new key file.
#include <string>

#include "command.h"
#include "common/wipe.h"
#include "des/genkey.h"
#include "des/keys.h"
#include "file_io.h"
#include "keys.h"
#include "status.h"

namespace {

using namespace dazorid;

struct GenkeyOptions {
    std::string out = "-";  // "-": standard output
    std::string key_file;
    const CLI::Option *key_file_option = nullptr;
};

int run_genkey(const GenkeyOptions &options) {
    if (options.key_file_option->count() > 0) {
        make_key_file(options.key_file);
        return 0;
    }
    // An unset variable in a script must not print the key instead of
    // keeping it.
    if (options.out.empty()) misuse("the output name is empty (-o needs the name of a file)");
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
    genkey->description(
        "Print a fresh triple-DES key as one line of text (32 base64 characters),\n"
        "or make a new key file of 24 bytes with -k");
    CLI::Option *output =
        genkey
            ->add_option("-o,--output", options->out,
                         "Write the key line to this new file (access rights 600) instead")
            ->type_name("PATH");
    options->key_file_option =
        genkey
            ->add_option("-k,--key-file", options->key_file,
                         "Make this new key file of 24 bytes with fresh keys (access rights 600; "
                         "never replaces a file), for encrypt and decrypt -k")
            ->type_name("PATH")
            ->excludes(output);
    commands.on(genkey, [options] { return run_genkey(*options); });
}
