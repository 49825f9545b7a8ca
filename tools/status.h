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
// How a path appears in messages: quoted, or "standard input" for "-". A
// name with a line break or another control character is written with
// backslash escapes in double quotes, so that a message stays one line
// and cannot pass for another; an empty name is ''.
std::string shown(const std::string &path);
// The same without the quotes around a plain name, for "NAME: reason".
std::string named(const std::string &path);

}  // namespace dazorid

#endif
