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
#include "file_io.h"
#include "platform.h"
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
    {"genkey", cmd_genkey},
    {"encrypt", cmd_encrypt},
    {"decrypt", cmd_decrypt},
    {"md5", cmd_md5},
    {"rsa", cmd_rsa},
    {"demo", cmd_demo},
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

std::string command_name(const CLI::App *app) {
    std::string name;
    for (; app != nullptr; app = app->get_parent()) {
        name = name.empty() ? app->get_name() : app->get_name() + " " + name;
    }
    return name;
}

// The commands under |level|. The parser keeps option groups as nameless
// subcommands; they are no command a user can type.
std::vector<const CLI::App *> commands_under(const CLI::App &level) {
    return level.get_subcommands([](const CLI::App *sub) { return !sub->get_name().empty(); });
}

// The parser reads an unknown command word as a stray argument and then
// misses a command; name the word instead.
std::string unknown_command(const CLI::App &app, int argc, char **argv) {
    const CLI::App *level = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') return {};
        const auto known = commands_under(*level);
        if (known.empty()) return {};
        const CLI::App *next = nullptr;
        std::string names;
        for (const CLI::App *sub : known) {
            if (sub->get_name() == word) next = sub;
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (next == nullptr) return "unknown command " + shown(word) + " (commands: " + names + ")";
        level = next;
    }
    return {};
}

bool takes_value(const CLI::Option *option) { return option->get_items_expected_max() > 0; }

// The first word of the command line that holds an option its command does
// not have. The parser names only what it could not place: of "-weird" the
// rest behind the flag -w, and it may first complain of a missing command.
std::string unknown_option(const CLI::App &app, int argc, char **argv) {
    const CLI::App *level = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return {};
        if (word.size() < 2 || word[0] != '-') {
            for (const CLI::App *sub : commands_under(*level)) {
                if (sub->get_name() == word) level = sub;
            }
            continue;
        }
        bool value_follows = false;
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const CLI::Option *option = level->get_option_no_throw(name);
            if (option == nullptr) return name;
            value_follows = equals == std::string::npos && takes_value(option);
        } else {
            // A cluster of short flags, the last of which may take a value.
            for (size_t j = 1; j < word.size(); ++j) {
                const CLI::Option *option = level->get_option_no_throw(std::string{'-', word[j]});
                if (option == nullptr) return word;
                if (takes_value(option)) {
                    value_follows = j + 1 == word.size();
                    break;
                }
            }
        }
        if (value_follows) ++i;
    }
    return {};
}

// The message line, then the usage line of the command the words reached.
int report_misuse(const CLI::App &app, const std::string &message) {
    const CLI::App *where = selected(app);
    const std::string name = command_name(where);
    const CLI::Formatter formatter;
    report(message);
    std::fprintf(stderr, "%sRun '%s --help' for more.\n", formatter.make_usage(where, name).c_str(),
                 name.c_str());
    return kMisuse;
}

std::string parse_error_message(const CLI::App &app, int argc, char **argv,
                                const CLI::ParseError &error) {
    std::string message = unknown_command(app, argc, argv);
    if (!message.empty()) return message;
    const std::string option = unknown_option(app, argc, argv);
    if (!option.empty()) return "unknown option " + shown(option);
    return error.what();
}

int run(int argc, char **argv) {
    CLI::App app{"Triple-DES files, MD5 checksums and textbook RSA with the dazorid32 library.\n"
                 "Exit status: 0 success, 1 failed operation, 2 misuse.",
                 "dazorid"};
    app.set_version_flag("--version", std::string(kVersionLine));
    // Options are written the same way everywhere: on Windows the parser
    // would otherwise take a name such as /tmp/x for an option, and the
    // commands added below inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);

    CommandSet commands;
    for (const Command &command : kCommands) command.setup(app.add_subcommand(command.name), commands);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        return report_misuse(app, parse_error_message(app, argc, argv, error));
    }

    try {
        const Run *run = commands.find(selected(app));
        if (run == nullptr) return report_misuse(app, "no command given");
        return (*run)();
    } catch (const Failure &failure) {
        if (failure.status() == kMisuse) return report_misuse(app, failure.what());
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
