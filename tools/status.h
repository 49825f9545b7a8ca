// SPDX-License-Identifier: Apache-2.0
// Exit statuses and the one error line that main reports for a command.
#ifndef DAZORID_TOOLS_STATUS_H
#define DAZORID_TOOLS_STATUS_H

#include <stdexcept>
#include <string>

namespace dazorid {

// Exit statuses: a failed operation, and a command line that makes no sense.
constexpr int kFailed = 1;
constexpr int kMisuse = 2;

// Failure is the one line that main reports on standard error, with the exit
// status that goes with it.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string &message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

[[noreturn]] void fail(const std::string &message);
[[noreturn]] void misuse(const std::string &message);

// report puts the line "dazorid: MESSAGE" on standard error, behind what
// the command printed so far: every message of the tool is such a line.
void report(const std::string &message);
// warn reports "warning: MESSAGE" and goes on.
void warn(const std::string &message);

// The text of errno value |error|.
std::string error_text(int error);
// How a name or a word typed appears in messages, as the shell would take it
// back: bare when nothing in it needs quoting ("f.md5: 3: ..."), else in
// single quotes, with $'...' for line breaks and other bytes that cannot be
// shown ('miss'$'\n''ing'), and in double quotes when it holds a single quote
// and nothing else special ("it's"). A colon is quoted too, so that a
// message "NAME: reason" can be split at its first colon. The usual checksum
// tools quote the same way, so their messages and the tool's compare equal.
std::string quoted(const std::string &text);
// The same for a path, where "-" stands for 'standard input'.
std::string shown(const std::string &path);

}  // namespace dazorid

#endif
