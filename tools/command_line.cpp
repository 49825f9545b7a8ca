// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <algorithm>
#include <cstddef>

#include "status.h"

namespace dazorid {

namespace {

// The commands under |level|. The parser keeps option groups as nameless
// subcommands; they are no command a user can type.
std::vector<const CLI::App *> commands_under(const CLI::App &level) {
    return level.get_subcommands([](const CLI::App *sub) { return !sub->get_name().empty(); });
}

// Every option of |level|, those of its option groups included.
void collect_options(const CLI::App &level, std::vector<const CLI::Option *> &options) {
    for (const CLI::Option *option : level.get_options()) {
        if (option->nonpositional()) options.push_back(option);
    }
    for (const CLI::App *group :
         level.get_subcommands([](const CLI::App *sub) { return sub->get_name().empty(); })) {
        collect_options(*group, options);
    }
}

std::vector<const CLI::Option *> options_of(const CLI::App &level) {
    std::vector<const CLI::Option *> options;
    collect_options(level, options);
    return options;
}

// How many operands |level| takes.
std::size_t operand_room(const CLI::App &level) {
    std::size_t room = 0;
    for (const CLI::Option *option : level.get_options()) {
        if (option->get_positional() && !option->nonpositional()) {
            room += static_cast<std::size_t>(std::max(option->get_items_expected_max(), 0));
        }
    }
    return room;
}

bool takes_value(const CLI::Option *option) { return option->get_items_expected_max() > 0; }

// A word of a misuse message is always in quotes, as getopt and the usual
// tools write it ('-V', 'b', ''); inside, the quoting of names holds, so
// that a line break cannot split the message.
std::string in_quotes(const std::string &word) {
    std::string text = quoted(word);
    if (text.empty() || (text.front() != '\'' && text.front() != '"' && text.front() != '$')) {
        text = "'" + text + "'";
    }
    return text;
}

std::string command_list(const CLI::App &level) {
    std::string names;
    for (const CLI::App *sub : commands_under(level)) {
        names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return names;
}

std::string unknown_command(const CLI::App &level, const std::string &word) {
    const std::string names = command_list(level);
    return "unknown command " + in_quotes(word) +
           (names.empty() ? "" : " (commands: " + names + ")");
}

// The option of |level| that the long name |typed| ("--stat") stands for:
// the option of that name, or else the only one whose name it begins.
// Null with |misuse| set when there is none or more than one.
const CLI::Option *long_option(const CLI::App &level, const std::string &typed,
                               std::string &misuse) {
    const std::string name = typed.substr(2);
    std::vector<std::pair<const CLI::Option *, std::string>> candidates;
    for (const CLI::Option *option : options_of(level)) {
        for (const std::string &long_name : option->get_lnames()) {
            if (long_name == name) return option;
            if (long_name.compare(0, name.size(), name) == 0) {
                candidates.emplace_back(option, long_name);
            }
        }
    }
    const CLI::Option *found = candidates.empty() ? nullptr : candidates.front().first;
    for (const auto &candidate : candidates) {
        if (candidate.first != found) found = nullptr;
    }
    if (found != nullptr) return found;
    if (candidates.empty()) {
        misuse = "unknown option " + in_quotes(typed);
    } else {
        misuse = "option " + in_quotes(typed) + " is ambiguous; possibilities:";
        for (const auto &candidate : candidates) misuse += " '--" + candidate.second + "'";
    }
    return nullptr;
}

const CLI::Option *short_option(const CLI::App &level, char letter) {
    for (const CLI::Option *option : options_of(level)) {
        for (const std::string &short_name : option->get_snames()) {
            if (short_name.size() == 1 && short_name[0] == letter) return option;
        }
    }
    return nullptr;
}

// The name the parser knows |option| by.
std::string full_name(const CLI::Option *option) {
    if (!option->get_lnames().empty()) return "--" + option->get_lnames().front();
    return "-" + option->get_snames().front();
}

std::string typed_name(const CommandLine &line, const CLI::Option *option) {
    for (const auto &[given, spelling] : line.typed) {
        if (given == option) return spelling;
    }
    return full_name(option);
}

// The words read so far, each option with its value, so that an option given
// again can replace what it was given before.
struct Piece {
    std::vector<std::string> words;
    const CLI::Option *valued = nullptr;  // an option with its value
};

class Reader {
public:
    Reader(const CLI::App &app, CommandLine &line) : line_(line), level_(&app) {
        line_.reached = level_;
    }

    // Reads |word|, and the value it takes from |next| on (up to |end|);
    // false on misuse.
    bool read(const std::string &word, std::vector<std::string>::const_iterator &next,
              std::vector<std::string>::const_iterator end);
    // Puts the words read into |line_|, and |extra| behind the options.
    void finish(const char *extra);

private:
    bool option_with_value(const CLI::Option *option, const std::string &typed,
                           const std::string *attached,
                           std::vector<std::string>::const_iterator &next,
                           std::vector<std::string>::const_iterator end);
    bool misuse(std::string message) {
        line_.misuse = std::move(message);
        return false;
    }
    void note_typed(const CLI::Option *option, const std::string &typed) {
        for (const auto &entry : line_.typed) {
            if (entry.first == option) return;
        }
        line_.typed.emplace_back(option, typed);
    }
    bool operand(const std::string &word);

    CommandLine &line_;
    const CLI::App *level_;
    std::vector<Piece> pieces_;
    std::vector<std::string> operand_words_;
    std::size_t operands_ = 0;
    bool only_operands_ = false;  // after "--"
};

bool Reader::operand(const std::string &word) {
    if (!commands_under(*level_).empty()) return misuse(unknown_command(*level_, word));
    if (operands_ == operand_room(*level_)) return misuse("extra operand " + in_quotes(word));
    ++operands_;
    operand_words_.push_back(word);
    return true;
}

bool Reader::option_with_value(const CLI::Option *option, const std::string &typed,
                               const std::string *attached,
                               std::vector<std::string>::const_iterator &next,
                               std::vector<std::string>::const_iterator end) {
    std::string value;
    if (attached != nullptr) {
        value = *attached;
    } else if (next != end) {
        value = *next++;
    } else {
        return misuse("option " + in_quotes(typed) + " needs a value");
    }
    pieces_.push_back({{full_name(option), value}, option});
    return true;
}

bool Reader::read(const std::string &word, std::vector<std::string>::const_iterator &next,
                  std::vector<std::string>::const_iterator end) {
    if (only_operands_ || word.size() < 2 || word[0] != '-') {
        if (only_operands_ || commands_under(*level_).empty()) return operand(word);
        for (const CLI::App *sub : commands_under(*level_)) {
            if (sub->get_name() == word) {
                level_ = sub;
                line_.reached = sub;
                operands_ = 0;
                pieces_.push_back({{word}, nullptr});
                return true;
            }
        }
        return misuse(unknown_command(*level_, word));
    }
    if (word == "--") {
        only_operands_ = true;
        return true;
    }
    if (word[1] == '-') {
        const std::size_t equals = word.find('=');
        const std::string typed = word.substr(0, equals);
        std::string why;
        const CLI::Option *option = long_option(*level_, typed, why);
        if (option == nullptr) return misuse(why);
        note_typed(option, typed);
        if (!takes_value(option)) {
            if (equals != std::string::npos) {
                return misuse("option " + in_quotes(typed) + " takes no value");
            }
            pieces_.push_back({{full_name(option)}, nullptr});
            return true;
        }
        const std::string attached =
            equals == std::string::npos ? std::string() : word.substr(equals + 1);
        return option_with_value(option, typed, equals == std::string::npos ? nullptr : &attached,
                                 next, end);
    }
    // A cluster of short options, the last of which may take a value: the
    // rest of the word, or else the next word.
    for (std::size_t j = 1; j < word.size(); ++j) {
        const CLI::Option *option = short_option(*level_, word[j]);
        if (option == nullptr) return misuse("unknown option " + in_quotes(word));
        const std::string typed = std::string{'-', word[j]};
        note_typed(option, typed);
        if (takes_value(option)) {
            const std::string attached = word.substr(j + 1);
            return option_with_value(option, typed, j + 1 < word.size() ? &attached : nullptr, next,
                                     end);
        }
        pieces_.push_back({{typed}, nullptr});
    }
    return true;
}

void Reader::finish(const char *extra) {
    // The last value given counts, as with getopt: a script can override
    // what an alias put before.
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const CLI::Option *valued = pieces_[i].valued;
        const bool again =
            valued != nullptr &&
            std::any_of(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1, pieces_.end(),
                        [valued](const Piece &p) { return p.valued == valued; });
        if (again) continue;
        line_.words.insert(line_.words.end(), pieces_[i].words.begin(), pieces_[i].words.end());
    }
    if (extra != nullptr) line_.words.emplace_back(extra);
    // The operands last, behind "--": the parser then takes each as one,
    // also one that looks like an option, and puts none aside.
    if (!operand_words_.empty()) {
        line_.words.emplace_back("--");
        line_.words.insert(line_.words.end(), operand_words_.begin(), operand_words_.end());
    }
}

}  // namespace

std::string command_name(const CLI::App *app) {
    std::string name;
    for (; app != nullptr; app = app->get_parent()) {
        name = name.empty() ? app->get_name() : app->get_name() + " " + name;
    }
    return name;
}

CommandLine read_command_line(const CLI::App &app, int argc, char **argv) {
    CommandLine line;
    std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    auto next = words.cbegin();
    // "help COMMAND..." asks for the help of that command, as git's does.
    const bool help = next != words.cend() && *next == "help";
    if (help) {
        ++next;
        const CLI::App *level = &app;
        for (auto word = next; word != words.cend(); ++word) {
            const auto commands = commands_under(*level);
            const auto sub = std::find_if(commands.begin(), commands.end(), [&](const CLI::App *c) {
                return c->get_name() == *word;
            });
            line.reached = level;
            if (sub == commands.end()) {
                line.misuse = unknown_command(*level, *word);
                return line;
            }
            level = *sub;
        }
    }
    Reader reader(app, line);
    while (next != words.cend()) {
        const std::string word = *next++;
        if (!reader.read(word, next, words.cend())) return line;
    }
    reader.finish(help ? "--help" : nullptr);
    return line;
}

std::string parser_misuse(const CLI::ParseError &error, const CLI::App &app,
                          const CommandLine &line) {
    const CLI::App &level = *line.reached;
    if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr) {
        if (!commands_under(level).empty() && level.get_subcommands().empty()) {
            return "a command is needed (commands: " + command_list(level) + ")";
        }
        for (const CLI::Option *option : options_of(level)) {
            if (option->get_required() && option->count() == 0) {
                const std::string name = full_name(option);
                const std::string first =
                    option->get_snames().empty() ? name : "-" + option->get_snames().front();
                return "option " + in_quotes(first) + (first == name ? "" : " (" + name + ")") +
                       " is needed";
            }
        }
    }
    if (dynamic_cast<const CLI::ExcludesError *>(&error) != nullptr) {
        for (const CLI::Option *option : options_of(level)) {
            if (option->count() == 0) continue;
            for (const CLI::Option *other : option->get_excludes()) {
                if (other->count() == 0) continue;
                return "options " + in_quotes(typed_name(line, option)) + " and " +
                       in_quotes(typed_name(line, other)) + " exclude each other";
            }
        }
    }
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr) {
        const std::vector<std::string> extra = app.remaining(true);
        if (!extra.empty()) return "extra operand " + in_quotes(extra.front());
    }
    // What the words above do not reach (a value the parser cannot take):
    // still one line in the tool's words, never the parser's.
    return "this command line makes no sense to '" + command_name(&level) + "'";
}

}  // namespace dazorid
