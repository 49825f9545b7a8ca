// SPDX-License-Identifier: Apache-2.0
#include "os/terminal.h"

#include <cstdio>

#include <windows.h>

#include "os/terminal_line.h"
#include "status.h"

namespace dazorid {

namespace {

// The console's mode before echo went off, for the console handler, which
// reaches nothing else. Only one line is read at a time.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD mode_before = 0;

// Runs before the tool's own handler (handlers run last added first), which
// then ends the process.
BOOL WINAPI put_back_console(DWORD) {
    SetConsoleMode(console_input, mode_before);
    return FALSE;
}

class EchoOff {
public:
    EchoOff() {
        console_input = GetStdHandle(STD_INPUT_HANDLE);
        if (!GetConsoleMode(console_input, &mode_before)) return;
        SetConsoleCtrlHandler(put_back_console, TRUE);
        active_ = SetConsoleMode(console_input,
                                 mode_before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~EchoOff() {
        if (active_) SetConsoleMode(console_input, mode_before);
        SetConsoleCtrlHandler(put_back_console, FALSE);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool active_ = false;
};

}  // namespace

Buffer read_hidden_line(const std::string &prompt, size_t limit) {
    std::fflush(stdout);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    Buffer line;
    {
        const EchoOff echo_off;
        line = read_typed_line(limit, [](char &c) {
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr)) {
                    fail("cannot read standard input: the console refused it");
                }
                // The console ends a line with a carriage return and a line feed.
                if (got == 0 || c != '\r') return got == 1;
            }
        });
    }
    std::fputs("\n", stderr);
    return line;
}

}  // namespace dazorid
