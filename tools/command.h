// SPDX-License-Identifier: Apache-2.0
// How a command joins the tool: one file in tools/commands/ defines its
// cmd_NAME function, declared below, and main's command table names it on
// one line. The function adds the command's options (and any subcommands)
// to the parser entry that main made for it and says what runs.
#ifndef DAZORID_TOOLS_COMMAND_H
#define DAZORID_TOOLS_COMMAND_H

#include <functional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace dazorid {

// Returns the exit status or throws Failure.
using Run = std::function<int()>;

// What runs for each command of the parser.
class CommandSet {
public:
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
    std::vector<std::pair<const CLI::App *, Run>> runs_;
};

// The commands, each in tools/commands/. |command| is the parser's entry of
// that name; the function gives it its description and options.
void cmd_genkey(CLI::App *command, CommandSet &commands);
void cmd_encrypt(CLI::App *command, CommandSet &commands);
void cmd_decrypt(CLI::App *command, CommandSet &commands);
void cmd_md5(CLI::App *command, CommandSet &commands);
void cmd_rsa(CLI::App *command, CommandSet &commands);
void cmd_demo(CLI::App *command, CommandSet &commands);

}  // namespace dazorid

#endif
