// SPDX-License-Identifier: Apache-2.0
// dazorid: triple-DES files, MD5 checksums and textbook RSA from the command
// line, through the dazorid32 library's public interface.
//
// Exit status: 0 on success, 1 when an operation fails (a ciphertext that does
// not decrypt, a checksum that does not match, a refused key, a file that
// cannot be read or written), 2 when the command line makes no sense.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_io.h"
#include "platform.h"
#include "status.h"
#include "version.h"

#define DAZORID_COMMAND(name) extern const ::dazorid::CommandFile name##_command;
namespace dazorid::commands {
#include "command_table.inc"
}
#undef DAZORID_COMMAND

namespace {

using namespace dazorid;

#define DAZORID_COMMAND(name) &commands::name##_command,
const CommandFile *const kCommandFiles[] = {
#include "command_table.inc"
};
#undef DAZORID_COMMAND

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

// The parser reads an unknown command word as a stray argument and then
// misses a command; name the word instead.
std::string unknown_command(const CLI::App &app, int argc, char **argv) {
    const CLI::App *level = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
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

int report_misuse(const CLI::App &app, const std::string &message) {
    const CLI::App *where = selected(app);
    const std::string name = command_name(where);
    const CLI::Formatter formatter;
    std::fflush(stdout);
    std::fprintf(stderr, "dazorid: %s\n%sRun '%s --help' for more.\n", message.c_str(),
                 formatter.make_usage(where, name).c_str(), name.c_str());
    return kMisuse;
}

int run(int argc, char **argv) {
    CLI::App app{"Triple-DES files, MD5 checksums and textbook RSA with the dazorid32 library.\n"
                 "Exit status: 0 success, 1 failed operation, 2 misuse.",
                 "dazorid"};
    app.set_version_flag("--version", kVersion);
    // Options are written the same way everywhere: on Windows the parser
    // would otherwise take a name such as /tmp/x for an option, and the
    // commands added below inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);

    CommandSet commands(app);
    const CommandFile *files[std::size(kCommandFiles)];
    std::copy(std::begin(kCommandFiles), std::end(kCommandFiles), files);
    std::stable_sort(std::begin(files), std::end(files),
                     [](const CommandFile *a, const CommandFile *b) { return a->rank < b->rank; });
    for (const CommandFile *file : files) file->add(commands);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        const std::string unknown = unknown_command(app, argc, argv);
        return report_misuse(app, unknown.empty() ? error.what() : unknown);
    }

    try {
        const Run *run = commands.find(selected(app));
        if (run == nullptr) return report_misuse(app, "no command given");
        return (*run)();
    } catch (const Failure &failure) {
        if (failure.status() == kMisuse) return report_misuse(app, failure.what());
        std::fflush(stdout);
        std::fprintf(stderr, "dazorid: %s\n", failure.what());
        return failure.status();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "dazorid: out of memory\n");
        return kFailed;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "dazorid: %s\n", error.what());
        return kFailed;
    }
}

}  // namespace

int main(int argc, char **argv) {
    platform::guard_standard_streams();
    platform::remove_on_signals();
    const int status = run(argc, argv);
    // Output that never got out is a failure, also of --help.
    if (!close_stdout() && status == 0) return kFailed;
    return status;
}
