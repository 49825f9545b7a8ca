// SPDX-License-Identifier: Apache-2.0
#include "child.h"

#include <cstdio>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace dazorid32::test {

// Forks the children one by one, each with an output pipe of its own, and holds them at a shared
// start pipe. Closing the parent's ends of that pipe releases them, after which the parent
// collects output and exit state child by child, in index order.
std::vector<ChildResult> run_in_children(int count, const std::function<int(int index)> &body) {
    int start[2];
    if (::pipe(start) != 0) throw std::runtime_error("pipe failed");
    // Buffered output of the parent would otherwise be written once more by
    // every child.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> children;
    std::vector<int> outputs;
    for (int i = 0; i < count; ++i) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            ::close(start[1]);
            ::close(out[0]);
            // Read ends of earlier children's pipes, inherited through fork; this child has no use
            // for them.
            for (int fd : outputs) ::close(fd);
            ::dup2(out[1], 1);
            ::close(out[1]);
            // Nothing is ever written to the start pipe: the read ends when its last write end
            // closes, which is why each child first closes its own copy.
            char go;
            (void)!::read(start[0], &go, 1);  // returns 0 once the parent lets everybody go
            int status = 125;
            try {
                status = body(i);
            } catch (...) {
            }
            // _exit does not flush stdio, so buffered output would be lost without this.
            std::fflush(stdout);
            ::_exit(status);
        }
        ::close(out[1]);
        children.push_back(child);
        outputs.push_back(out[0]);
    }
    ::close(start[0]);
    ::close(start[1]);
    std::vector<ChildResult> results(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        char buffer[4096];
        ssize_t n;
        // Reading to the end comes before waitpid: a child blocked on a full pipe could otherwise
        // never exit.
        while ((n = ::read(outputs[i], buffer, sizeof buffer)) > 0) {
            results[i].out.append(buffer, static_cast<size_t>(n));
        }
        ::close(outputs[i]);
        int status = 0;
        ::waitpid(children[i], &status, 0);
        if (WIFEXITED(status)) results[i].exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) results[i].signal = WTERMSIG(status);
    }
    return results;
}

ChildResult run_in_child(const std::function<int()> &body) {
    return run_in_children(1, [&](int) { return body(); }).front();
}

}  // namespace dazorid32::test
