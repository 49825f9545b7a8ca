// dazorid: triple-DES files, MD5 checksums and textbook RSA from the command
// line, through the dazorid32 library's public interface.
//
// Exit status: 0 on success, 1 when an operation fails (a ciphertext that does
// not decrypt, a checksum that does not match, a refused key, a file that
// cannot be read or written), 2 when the command line makes no sense.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "files.h"

namespace {

using namespace dazorid;

// The deepest subcommand the command line reached, for its usage line.
const CLI::App *selected(const CLI::App &app) {
    // The list holds the subcommands that the parse reached at this level, so the walk ends where
    // it is empty. 'dazorid rsa keygen' goes from the application to rsa to keygen; with no
    // command word the application itself is returned.
    const CLI::App *current = &app;
    for (;;) {
        const auto chosen = current->get_subcommands();
        if (chosen.empty()) return current;
        current = chosen.front();
    }
}

// Walks from |app| up through its parents and puts each name in front: keygen becomes 'rsa
// keygen', then 'dazorid rsa keygen'. The root has no parent, which ends the loop.
std::string command_name(const CLI::App *app) {
    std::string name;
    for (; app != nullptr; app = app->get_parent()) {
        name = name.empty() ? app->get_name() : app->get_name() + " " + name;
    }
    return name;
}

// The parser reads an unknown command word as a stray argument and then
// misses a command; name the word instead.
std::string unknown_command(const CLI::App &app, int argc, char **argv) {
    // |level| follows the words that do match, so the names offered belong to the place of the
    // mistake: for 'dazorid rsa foo' the word rsa is found first, then foo is reported with
    // keygen, encrypt and decrypt.
    const CLI::App *level = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // An option may take the next word as its value, so past one it is no longer clear what is
        // a command word. The empty result makes main fall back to the parser's message.
        if (word.empty() || word[0] == '-') return {};
        const auto known = level->get_subcommands([](const CLI::App *) { return true; });
        if (known.empty()) return {};
        const CLI::App *next = nullptr;
        std::string names;
        for (const CLI::App *sub : known) {
            if (sub->get_name() == word) next = sub;
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (next == nullptr) return "unknown command '" + word + "' (commands: " + names + ")";
        level = next;
    }
    return {};
}

// Serves both parse errors and the misuse that a command finds while it runs. The usage line is
// that of the deepest subcommand reached. The status is returned, not passed to exit(), so main
// must return it in turn.
int report_misuse(const CLI::App &app, const std::string &message) {
    const CLI::App *where = selected(app);
    const std::string name = command_name(where);
    const CLI::Formatter formatter;
    // Standard output is buffered and standard error is not: without the flush, text printed
    // earlier could show up after the error.
    std::fflush(stdout);
    std::fprintf(stderr, "dazorid: %s\n%sRun '%s --help' for more.\n", message.c_str(),
                 formatter.make_usage(where, name).c_str(), name.c_str());
    return kMisuse;
}

// Gives encrypt and decrypt the same options with different help. The parser keeps references to
// the fields of |options| and fills them during parse(), so the caller's struct must live at least
// that long.
void add_cipher_options(CLI::App *command, CipherOptions &options, const char *input_help,
                        const char *output_help, const char *key_file_help,
                        const char *base64_help) {
    // The default shown in the help is read from the field now, so the struct must hold its
    // initial values when this runs.
    command->add_option("input", options.input, input_help)->type_name("FILE")->capture_default_str();
    command->add_option("-o,--output", options.output, output_help)
        ->type_name("FILE")
        ->capture_default_str();
    CLI::Option_group *keys =
        command->add_option_group("keys", "Where the keys come from");
    keys->add_option("--key-file", options.key_file, key_file_help)
        ->type_name("PATH");
    keys->add_option("--key-text", options.key_text,
                     "File holding one key line as 'dazorid genkey' prints it")
        ->type_name("PATH");
    // Exactly one option of the group: neither or both of --key-file and --key-text is a parse
    // error, so a command that runs has one source of keys.
    keys->require_option(1);
    command->add_flag("--base64", options.base64, base64_help);
}

}  // namespace

int main(int argc, char **argv) {
    // Comes before anything opens a file: with descriptor 1 closed, the next file opened could get
    // that number and receive what is printed.
    ensure_standard_streams();

    CLI::App app{"Triple-DES files, MD5 checksums and textbook RSA with the dazorid32 library.\n"
                 "Exit status: 0 success, 1 failed operation, 2 misuse.",
                 "dazorid"};
    app.set_version_flag("--version", DAZORID_VERSION);
    // Exactly one command: none at all fails in parse(), before any command runs.
    app.require_subcommand(1);

    // This struct and those below live in main because the parser writes into them during parse()
    // and the run functions read them afterwards.
    GenkeyOptions genkey_options;
    CLI::App *genkey = app.add_subcommand(
        "genkey", "Print a fresh triple-DES key as one line of text (32 base64 characters)");
    genkey->add_option("-o,--out", genkey_options.out,
                       "Write the key line to this new file (access rights 600) instead")
        ->type_name("PATH");

    CipherOptions encrypt_options;
    CLI::App *encrypt = app.add_subcommand("encrypt", "Encrypt a file with triple DES");
    add_cipher_options(encrypt, encrypt_options, "File to encrypt; - reads standard input",
                       "Ciphertext file, replaced only when all went well; - for standard output",
                       "Key file of 24 bytes, created with fresh keys when missing",
                       "Write the ciphertext as base64 text");

    CipherOptions decrypt_options;
    CLI::App *decrypt = app.add_subcommand("decrypt", "Decrypt a file that encrypt made");
    add_cipher_options(decrypt, decrypt_options, "File to decrypt; - reads standard input",
                       "Plaintext file (access rights 600), replaced only when all went well; "
                       "- for standard output",
                       "Key file of 24 bytes that encrypted",
                       "Read the ciphertext as base64 text");
    decrypt->footer(
        "A ciphertext carries no check of its own beyond the padding digit: wrong keys or\n"
        "damaged data are refused almost always, but about one time in 32 they decrypt\n"
        "to garbage instead.");

    Md5Options md5_options;
    CLI::App *md5 = app.add_subcommand("md5", "Print or check MD5 checksums");
    md5->add_option("files", md5_options.files,
                    "Files to digest, or with --check lists to verify; - or none reads "
                    "standard input")
        ->type_name("FILE");
    md5->add_flag("-c,--check", md5_options.check,
                  "Read 'HEX  NAME' lines and check each file against them");

    CLI::App *rsa = app.add_subcommand("rsa", "Textbook RSA: 1024-bit keys, no padding");
    // 'rsa' alone does nothing, so it needs a command of its own; the dispatch below tests its
    // three subcommands and not |rsa|.
    rsa->require_subcommand(1);
    RsaKeygenOptions keygen_options;
    CLI::App *keygen =
        rsa->add_subcommand("keygen", "Make a key and print n, e and d in hex, one per line");
    keygen->add_option("-o,--out", keygen_options.out,
                       "Write the key to this new file (access rights 600) instead")
        ->type_name("PATH");
    RsaCryptOptions rsa_encrypt_options;
    CLI::App *rsa_encrypt = rsa->add_subcommand("encrypt", "Compute NUMBER^e mod n");
    RsaCryptOptions rsa_decrypt_options;
    CLI::App *rsa_decrypt = rsa->add_subcommand("decrypt", "Compute NUMBER^d mod n");
    // Both commands take the same options but fill separate structs. The list copies its pairs, so
    // they carry pointers: the options bind to the structs in main and not to copies that end with
    // the loop.
    for (auto [command, options] :
         {std::pair{rsa_encrypt, &rsa_encrypt_options}, std::pair{rsa_decrypt, &rsa_decrypt_options}}) {
        command->add_option("-k,--key", options->key, "Key file as 'rsa keygen --out' writes it")
            ->type_name("PATH")
            ->required();
        command->add_option("number", options->number,
                            "The number in hex, below n; - reads it from standard input")
            ->type_name("HEX")
            ->capture_default_str();
    }

    CLI::App *demo = app.add_subcommand(
        "demo", "Walk through the typical use in a fresh temporary folder, step by step");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // The parser reports help and version requests by exception too, with exit code 0.
        // app.exit() prints their text and returns that code.
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        const std::string unknown = unknown_command(app, argc, argv);
        return report_misuse(app, unknown.empty() ? error.what() : unknown);
    }

    try {
        // A subcommand converts to true when the parse reached it. 'encrypt' and 'rsa encrypt' are
        // separate objects, so one does not set off the other.
        if (*genkey) return run_genkey(genkey_options);
        if (*encrypt) return run_encrypt(encrypt_options);
        if (*decrypt) return run_decrypt(decrypt_options);
        if (*md5) return run_md5(md5_options);
        if (*keygen) return run_rsa_keygen(keygen_options);
        if (*rsa_encrypt) return run_rsa_encrypt(rsa_encrypt_options);
        if (*rsa_decrypt) return run_rsa_decrypt(rsa_decrypt_options);
        if (*demo) return run_demo();
        // require_subcommand() already turns a missing command into a parse error; this covers a
        // command added above without a line here.
        return report_misuse(app, "no command given");
    } catch (const Failure &failure) {
        // Misuse that shows only once a command runs gets the same usage line and status as a
        // parse error.
        if (failure.status() == kMisuse) return report_misuse(app, failure.what());
        std::fflush(stdout);
        std::fprintf(stderr, "dazorid: %s\n", failure.what());
        return failure.status();
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base class, and reported with a fixed text, since
        // building a message could need memory again.
        std::fprintf(stderr, "dazorid: out of memory\n");
        return kFailed;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "dazorid: %s\n", error.what());
        return kFailed;
    }
}
