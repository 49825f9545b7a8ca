// SPDX-License-Identifier: Apache-2.0
// Holding back the signals that may arrive at any moment (POSIX only).
#ifndef DAZORID32_COMMON_SIGNALS_HELD_H
#define DAZORID32_COMMON_SIGNALS_HELD_H

#include <pthread.h>
#include <signal.h>

namespace dazorid32::detail {

// SignalsHeld holds back every asynchronous signal on the calling thread
// while it lives, so that a handler never sees a list half changed, and
// threads started meanwhile inherit the mask. The signals of the thread's
// own faults stay: holding them would turn a crash into a hang.
class SignalsHeld {
public:
    SignalsHeld() noexcept {
        sigset_t held;
        sigfillset(&held);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
            sigdelset(&held, fault);
        }
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t before_;
};

}  // namespace dazorid32::detail

#endif
