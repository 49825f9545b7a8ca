// SPDX-License-Identifier: Apache-2.0
// fs_shutdown MOUNT -- COMMAND [ARG...]
//
// Runs COMMAND and, the moment it exits with status 0, shuts the ext4 file
// system mounted at MOUNT down without flushing its journal: whatever the
// command did not make durable before it returned is lost, as in a power cut.
//
// Exit status: 0 after the shutdown; COMMAND's own status (or 128 + signal)
// when it failed, with no shutdown; 77 when the file system refuses to be
// shut down (not ext4, or a kernel without the request, or an emulator that
// does not pass the request on); 2 for misuse; 1 for any other failure.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Not every distribution's kernel headers export ext4's private requests.
#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, uint32_t)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: fs_shutdown MOUNT -- COMMAND [ARG...]\n");
        return 2;
    }
    // Opened first, so that nothing but the wait stands between the
    // command's end and the shutdown.
    const int mount_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mount_fd < 0) {
        fprintf(stderr, "fs_shutdown: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("fs_shutdown: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[3], argv + 3);
        fprintf(stderr, "fs_shutdown: %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("fs_shutdown: waitpid");
            return 1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status);
    }
    uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
    if (ioctl(mount_fd, EXT4_IOC_SHUTDOWN, &flags) != 0) {
        const int error = errno;
        fprintf(stderr, "fs_shutdown: shutting down %s: %s\n", argv[1], strerror(error));
        // qemu's user mode answers requests it does not know with ENOSYS.
        return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS ? 77
                                                                                            : 1;
    }
    close(mount_fd);
    return 0;
}
