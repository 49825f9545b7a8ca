// SPDX-License-Identifier: Apache-2.0
// A secret typed at the terminal: asked for on standard error, read from
// standard input without echo.
#ifndef DAZORID_TOOLS_TERMINAL_H
#define DAZORID_TOOLS_TERMINAL_H

#include <cstddef>
#include <string>

#include "buffer.h"

namespace dazorid {

// read_hidden_line puts |prompt| on standard error and reads one line from
// standard input, a terminal, with echo off; at most |limit| bytes. The
// terminal is put back as it was on every way out: the return, a failure,
// and the signals that end or stop the tool (a stop turns echo off again
// once the tool goes on).
Buffer read_hidden_line(const std::string &prompt, size_t limit);

}  // namespace dazorid

#endif
