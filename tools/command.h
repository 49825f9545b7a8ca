// SPDX-License-Identifier: Apache-2.0
// How a command joins the tool: one file in tools/commands/ adds its
// subcommands to the parser and says what runs for each. CMake lists the
// files of that folder in a table that main goes through, so a new command
// touches nothing else.
#ifndef DAZORID_TOOLS_COMMAND_H
#define DAZORID_TOOLS_COMMAND_H

#include <functional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace dazorid {

// Returns the exit status or throws Failure.
using Run = std::function<int()>;

class CommandSet {
public:
    explicit CommandSet(CLI::App &app) : app_(app) {}
    // The top level of the command line, to add subcommands to.
    CLI::App &app() { return app_; }
    // |run| is what happens when |command| is the deepest subcommand given.
    void on(const CLI::App *command, Run run) { runs_.emplace_back(command, std::move(run)); }
    // The run of |command|, or null when it has none.
    const Run *find(const CLI::App *command) const {
        for (const auto &[app, run] : runs_) {
            if (app == command) return &run;
        }
        return nullptr;
    }

private:
    CLI::App &app_;
    std::vector<std::pair<const CLI::App *, Run>> runs_;
};

// The entry of one command file: |rank| orders the commands in --help.
struct CommandFile {
    int rank;
    void (*add)(CommandSet &commands);
};

}  // namespace dazorid

// Declares the entry of the command file |name| (the file's base name).
#define DAZORID_COMMAND_FILE(name, rank, add)                              \
    namespace dazorid::commands {                                          \
    extern const ::dazorid::CommandFile name##_command;                    \
    const ::dazorid::CommandFile name##_command{rank, add};                \
    }

#endif
