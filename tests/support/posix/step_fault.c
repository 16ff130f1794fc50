/* A fault injected at one step of a program's file changes, loaded with LD_PRELOAD.
 *
 * ZUMBRA_STEP_FAULT="MODE:N:PART" counts the calls that change a name (a create with O_CREAT,
 * rename, link, unlink, remove, in all their forms) whose path holds PART. At the N-th such call
 * MODE "kill" lets the call happen and then kills the process with SIGKILL; MODE "fail" fails the
 * call with EIO instead. Other calls, and every call without the variable, pass through. Each
 * process counts for itself, from its start. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_long counted;

/* What the N-th call touching PART does: 0 nothing, 1 kill after it, 2 fail it. */
static int fault_for(const char* a, const char* b) {
    const char* plan = getenv("ZUMBRA_STEP_FAULT");
    if (!plan) return 0;
    char mode[8] = {0};
    long n = 0;
    int used = 0;
    if (sscanf(plan, "%7[a-z]:%ld:%n", mode, &n, &used) < 2 || used == 0) return 0;
    const char* part = plan + used;
    int touches = (a && strstr(a, part)) || (b && strstr(b, part));
    if (!touches || atomic_fetch_add(&counted, 1) + 1 != n) return 0;
    return strcmp(mode, "fail") == 0 ? 2 : 1;
}

static void* real(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

#define STEP(a, b, call)                     \
    int fault = fault_for((a), (b));         \
    if (fault == 2) {                        \
        errno = EIO;                         \
        return -1;                           \
    }                                        \
    int result = (call);                     \
    if (fault == 1) kill(getpid(), SIGKILL); \
    return result;

int rename(const char* from, const char* to) {
    int (*f)(const char*, const char*) = real("rename");
    STEP(from, to, f(from, to))
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
    int (*f)(int, const char*, int, const char*) = real("renameat");
    STEP(from, to, f(fd1, from, fd2, to))
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
    int (*f)(int, const char*, int, const char*, unsigned) = real("renameat2");
    STEP(from, to, f(fd1, from, fd2, to, flags))
}

int link(const char* from, const char* to) {
    int (*f)(const char*, const char*) = real("link");
    STEP(from, to, f(from, to))
}

int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
    int (*f)(int, const char*, int, const char*, int) = real("linkat");
    STEP(from, to, f(fd1, from, fd2, to, flags))
}

int unlink(const char* path) {
    int (*f)(const char*) = real("unlink");
    STEP(path, NULL, f(path))
}

int unlinkat(int fd, const char* path, int flags) {
    int (*f)(int, const char*, int) = real("unlinkat");
    STEP(path, NULL, f(fd, path, flags))
}

int remove(const char* path) {
    int (*f)(const char*) = real("remove");
    STEP(path, NULL, f(path))
}

static mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int (*f)(const char*, int, ...) = real("open");
    if (!(flags & O_CREAT)) return f(path, flags, mode);
    STEP(path, NULL, f(path, flags, mode))
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int (*f)(const char*, int, ...) = real("open64");
    if (!(flags & O_CREAT)) return f(path, flags, mode);
    STEP(path, NULL, f(path, flags, mode))
}

int openat(int fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int (*f)(int, const char*, int, ...) = real("openat");
    if (!(flags & O_CREAT)) return f(fd, path, flags, mode);
    STEP(path, NULL, f(fd, path, flags, mode))
}

int openat64(int fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    int (*f)(int, const char*, int, ...) = real("openat64");
    if (!(flags & O_CREAT)) return f(fd, path, flags, mode);
    STEP(path, NULL, f(fd, path, flags, mode))
}
