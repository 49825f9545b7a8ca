// SPDX-License-Identifier: Apache-2.0
// Preloaded into the tool by the tests: the first time the program itself
// looks at or opens the name in VANISH_PATH, the name is removed right after
// that call returns. This is the moment between a check of a file and its
// use that another process could pick, made to happen every time.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int vanished;

static void vanish_after(const char *path) {
    const char *target = getenv("VANISH_PATH");
    if (vanished || target == NULL || path == NULL || strcmp(path, target) != 0) return;
    vanished = 1;
    unlink(target);
}

#define STAT_LIKE(name, type)                                       \
    int name(const char *path, type *status) {                      \
        int (*real)(const char *, type *) =                         \
            (int (*)(const char *, type *))dlsym(RTLD_NEXT, #name); \
        const int result = real(path, status);                      \
        vanish_after(path);                                         \
        return result;                                              \
    }

#define OPEN_LIKE(name)                                               \
    int name(const char *path, int flags, ...) {                      \
        mode_t mode = 0;                                              \
        if (flags & (O_CREAT | O_TMPFILE)) {                          \
            va_list arguments;                                        \
            va_start(arguments, flags);                               \
            mode = (mode_t)va_arg(arguments, int);                    \
            va_end(arguments);                                        \
        }                                                             \
        int (*real)(const char *, int, ...) =                         \
            (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name); \
        const int result = real(path, flags, mode);                   \
        vanish_after(path);                                           \
        return result;                                                \
    }

STAT_LIKE(stat, struct stat)
STAT_LIKE(stat64, struct stat64)
OPEN_LIKE(open)
OPEN_LIKE(open64)
