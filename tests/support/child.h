// SPDX-License-Identifier: Apache-2.0
// Code run in child processes (POSIX only: built on fork).
#ifndef DAZORID32_TESTS_SUPPORT_CHILD_H
#define DAZORID32_TESTS_SUPPORT_CHILD_H

#include <functional>
#include <string>
#include <vector>

namespace dazorid32::test {

struct ChildResult {
    int exit_code = -1;  // the child's exit status; -1 when it did not exit
    int signal = 0;      // the signal that ended it, if one did
    std::string out;     // everything it wrote to standard output
};

// Runs |body(i)| for i = 0 .. count-1, each in a child process of its own
// with its standard output sent to a pipe, and waits for all of them. No
// child starts its body before every child exists, so the bodies race. A
// child exits with its body's value, 125 when the body throws.
std::vector<ChildResult> run_in_children(int count, const std::function<int(int index)> &body);

// One child: run_in_children(1, ...).
ChildResult run_in_child(const std::function<int()> &body);

}  // namespace dazorid32::test

#endif
