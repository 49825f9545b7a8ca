// SPDX-License-Identifier: Apache-2.0
// The line of a secret typed at the terminal, read one byte at a time by
// each system's own read, with one limit and one message everywhere.
#ifndef DAZORID_TOOLS_TERMINAL_LINE_H
#define DAZORID_TOOLS_TERMINAL_LINE_H

#include <cstddef>

#include "buffer.h"
#include "common/wipe.h"
#include "status.h"

namespace dazorid {

// read_typed_line reads bytes by |read_byte|(c), which gives false at the
// end of the input and throws what fails, up to a line feed (not kept): at
// most |limit| bytes. A byte is wiped once it is in the line, which the
// Buffer wipes in turn.
template <typename ReadByte>
Buffer read_typed_line(size_t limit, ReadByte &&read_byte) {
    Buffer line;
    for (;;) {
        char c = 0;
        const dazorid32::detail::Wipe<char> wipe_c(c);
        if (!read_byte(c) || c == '\n') break;
        if (line.size() == limit) fail("the key text on standard input is longer than a line");
        line.append(&c, 1, limit);
    }
    return line;
}

}  // namespace dazorid

#endif
