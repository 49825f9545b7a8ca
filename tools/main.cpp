// SPDX-License-Identifier: Apache-2.0
// dazorid: triple-DES files, MD5 checksums and textbook RSA from the command
// line, on the dazorid32 library's core.
//
// Exit status: 0 on success, 1 when an operation fails (a ciphertext that does
// not decrypt, a checksum that does not match, a refused key, a file that
// cannot be read or written), 2 when the command line makes no sense.
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_line.h"
#include "file_io.h"
#include "os/platform.h"
#include "status.h"
#include "version.h"

namespace {

using namespace dazorid;

// The commands, in the order --help lists them. A new command is one file in
// tools/commands/ and one line here.
struct Command {
    const char *name;
    void (*setup)(CLI::App *command, CommandSet &commands);
};
const Command kCommands[] = {
    {"genkey", cmd_genkey}, {"encrypt", cmd_encrypt}, {"decrypt", cmd_decrypt},
    {"md5", cmd_md5},       {"rsa", cmd_rsa},         {"demo", cmd_demo},
};

// The deepest subcommand the command line reached, for its usage line.
const CLI::App *selected(const CLI::App &app) {
    const CLI::App *current = &app;
    for (;;) {
        const auto chosen = current->get_subcommands();
        if (chosen.empty()) return current;
        current = chosen.front();
    }
}

// The message line, then the usage line of the command the words reached.
int report_misuse(const CLI::App *where, const std::string &message) {
    const std::string name = command_name(where);
    const CLI::Formatter formatter;
    report(message);
    std::fprintf(stderr, "%sRun '%s --help' for more.\n", formatter.make_usage(where, name).c_str(),
                 name.c_str());
    std::fflush(stderr);
    return kMisuse;
}

int run(int argc, char **argv) {
    CLI::App app{
        "Triple-DES files, MD5 checksums and textbook RSA with the dazorid32 library.\n"
        "Exit status: 0 success, 1 failed operation, 2 misuse.",
        "dazorid"};
    app.set_version_flag("--version", std::string(kVersionLine));
    // Options are written the same way everywhere: on Windows the parser
    // would otherwise take a name such as /tmp/x for an option, and the
    // commands added below inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);

    CommandSet commands;
    for (const Command &command : kCommands)
        command.setup(app.add_subcommand(command.name), commands);
    // Set after the commands, which would take it over.
    app.footer(
        "'dazorid help COMMAND' prints the help of a command, as COMMAND --help does.\n"
        "A long option may be shortened to any prefix that no other option of its\n"
        "command shares.");

    const CommandLine line = read_command_line(app, argc, argv);
    if (!line.misuse.empty()) return report_misuse(line.reached, line.misuse);
    try {
        app.parse(std::vector<std::string>(line.words.rbegin(), line.words.rend()));
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        return report_misuse(line.reached, parser_misuse(error, app, line));
    }

    try {
        const Run *run = commands.find(selected(app));
        if (run == nullptr) return report_misuse(selected(app), "no command given");
        return (*run)();
    } catch (const Failure &failure) {
        if (failure.status() == kMisuse) return report_misuse(selected(app), failure.what());
        report(failure.what());
        return failure.status();
    } catch (const std::bad_alloc &) {
        report("out of memory");
        return kFailed;
    } catch (const std::exception &error) {
        report(error.what());
        return kFailed;
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Which bytes of a name form characters the user can read, for the
    // quoting of names in messages; nothing else depends on the locale.
    std::setlocale(LC_CTYPE, "");
    platform::guard_standard_streams();
    platform::remove_on_signals();
    const int status = run(argc, argv);
    // Output that never got out is a failure, also of --help.
    if (!close_stdout() && status == 0) return kFailed;
    return status;
}
