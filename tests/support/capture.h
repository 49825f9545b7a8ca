// SPDX-License-Identifier: Apache-2.0
// What a call prints on standard output.
#ifndef DAZORID32_TESTS_SUPPORT_CAPTURE_H
#define DAZORID32_TESTS_SUPPORT_CAPTURE_H

#include <functional>
#include <string>

namespace dazorid32::test {

// Runs |body| with the process's standard output (descriptor 1 and stdout)
// sent to a pipe and returns everything written meanwhile. Standard output is
// back in place when this returns or when |body| throws. The pipe is read
// only after |body| ends, so |body| may print no more than a pipe holds
// (64 KiB on the systems the tests run on).
std::string capture_stdout(const std::function<void()> &body);

}  // namespace dazorid32::test

#endif
