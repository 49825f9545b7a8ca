// SPDX-License-Identifier: Apache-2.0
#include "os/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

#include "os/platform.h"
#include "os/terminal_line.h"
#include "status.h"

namespace dazorid {

namespace {

// What the handlers need. A signal handler reaches nothing else, so this is
// the one place it can live; only one line is read at a time. The terminal
// must have its echo back after every signal that ends the tool (the set
// that the cleanup list handles: platform::ending_signals) and after the
// stop from the keyboard.
struct Hidden {
    struct termios before {};
    struct termios hidden {};
    sigset_t ending;  // the ending signals whose handler is on_ending_signal
    struct sigaction ending_before[NSIG] {};  // by signal number
    struct sigaction stop_before {};
    const char *prompt = nullptr;
    size_t prompt_size = 0;
};
Hidden hidden_state;

void put_back_terminal() { ::tcsetattr(STDIN_FILENO, TCSANOW, &hidden_state.before); }

// Gives the terminal its echo back and passes the signal on to whatever
// handled it before (the tool's cleanup, or the default action).
void on_ending_signal(int signal) {
    const int saved = errno;
    put_back_terminal();
    if (signal > 0 && signal < NSIG) {
        ::sigaction(signal, &hidden_state.ending_before[signal], nullptr);
    }
    // Held while this handler runs; delivered as soon as it returns.
    ::raise(signal);
    errno = saved;
}

// Stops with the echo back, and hides it again when the tool goes on.
void on_stop(int) {
    const int saved = errno;
    put_back_terminal();
    struct sigaction mine {};
    ::sigaction(SIGTSTP, &hidden_state.stop_before, &mine);
    ::raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the stop happens here
    ::sigaction(SIGTSTP, &mine, nullptr);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &hidden_state.hidden);
    if (::write(STDERR_FILENO, hidden_state.prompt, hidden_state.prompt_size) < 0) {
        // Nothing to be done about a lost prompt inside a handler.
    }
    errno = saved;
}

// Echo off from construction to destruction, the handlers above in place.
class EchoOff {
public:
    explicit EchoOff(const std::string &prompt) {
        hidden_state.prompt = prompt.c_str();
        hidden_state.prompt_size = prompt.size();
        if (::tcgetattr(STDIN_FILENO, &hidden_state.before) != 0) return;
        hidden_state.hidden = hidden_state.before;
        hidden_state.hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        hidden_state.hidden.c_lflag |= ECHONL | ICANON;
        active_ = true;
        struct sigaction handler {};
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        handler.sa_handler = on_ending_signal;
        sigemptyset(&hidden_state.ending);
        for (const int signal : platform::ending_signals()) {
            if (signal <= 0 || signal >= NSIG) continue;
            struct sigaction &before = hidden_state.ending_before[signal];
            if (::sigaction(signal, nullptr, &before) != 0) continue;
            // A signal the caller ignores stays ignored.
            if (before.sa_handler == SIG_IGN) continue;
            sigaddset(&hidden_state.ending, signal);
            ::sigaction(signal, &handler, nullptr);
        }
        handler.sa_handler = on_stop;
        ::sigaction(SIGTSTP, &handler, &hidden_state.stop_before);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden_state.hidden);
    }
    ~EchoOff() {
        if (!active_) return;
        sigset_t all, before;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &before);
        put_back_terminal();
        for (int signal = 1; signal < NSIG; ++signal) {
            if (sigismember(&hidden_state.ending, signal) == 1) {
                ::sigaction(signal, &hidden_state.ending_before[signal], nullptr);
            }
        }
        ::sigaction(SIGTSTP, &hidden_state.stop_before, nullptr);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool active_ = false;
};

}  // namespace

Buffer read_hidden_line(const std::string &prompt, size_t limit) {
    std::fflush(stdout);
    Buffer line;
    {
        const EchoOff echo_off(prompt);
        if (::write(STDERR_FILENO, prompt.data(), prompt.size()) < 0) {
            fail("cannot ask for the key text: " + error_text(errno));
        }
        line = read_typed_line(limit, [](char &c) {
            for (;;) {
                const ssize_t got = ::read(STDIN_FILENO, &c, 1);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) fail("cannot read standard input: " + error_text(errno));
                return got == 1;
            }
        });
    }
    return line;
}

}  // namespace dazorid
