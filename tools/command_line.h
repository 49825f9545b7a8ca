// SPDX-License-Identifier: Apache-2.0
// The command line as getopt_long reads it, before the parser library sees
// it: long options by any unique prefix, the last value of an option given
// twice, and every misuse named in the tool's own words, as it was typed.
#ifndef DAZORID_TOOLS_COMMAND_LINE_H
#define DAZORID_TOOLS_COMMAND_LINE_H

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace dazorid {

struct CommandLine {
    // The words for the parser: every long option by its full name, a value
    // as a word of its own, the earlier values of an option given twice
    // left out; "help WORDS" becomes "WORDS --help".
    std::vector<std::string> words;
    // The deepest command that the words named, for the usage line.
    const CLI::App *reached = nullptr;
    // Why the words make no sense, or empty: the parser then gets them.
    std::string misuse;
    // Each option given, with how it was first typed.
    std::vector<std::pair<const CLI::Option *, std::string>> typed;
};

// The words that name |app| on the command line ("dazorid rsa keygen").
std::string command_name(const CLI::App *app);

// Reads |argc| and |argv| against the commands and options of |app|.
CommandLine read_command_line(const CLI::App &app, int argc, char **argv);

// The parser's complaint about |line| in the tool's words, for what only the
// parser checks (a missing command or option, options that exclude each
// other). |app| is the parsed tool.
std::string parser_misuse(const CLI::ParseError &error, const CLI::App &app,
                          const CommandLine &line);

}  // namespace dazorid

#endif
