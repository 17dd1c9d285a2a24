// A slow disk for the sender bench: loaded with LD_PRELOAD, every fsync, fdatasync, syncfs and
// sync_file_range waits PV_SYNC_DELAY_MS (default 300) before the real call. With PV_SYNC_LOG set,
// each call appends "main|thread <file>" to that file, so the syncs of the main thread can be told
// from the resume thread's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long delayMs(void)
{
    static long delay = -1;
    if (delay < 0) {
        const char* text = getenv("PV_SYNC_DELAY_MS");
        delay = text ? atol(text) : 300;
    }
    return delay;
}

static void note(int fd, const char* call)
{
    const char* logPath = getenv("PV_SYNC_LOG");
    if (logPath && *logPath) {
        char link[64];
        char target[512];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        const int main = syscall(SYS_gettid) == getpid();
        char line[700];
        const int length = snprintf(line, sizeof line, "%s %s %s\n", main ? "main" : "thread", call, target);
        const int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (log >= 0) {
            if (write(log, line, (size_t)length) < 0) {
            }
            close(log);
        }
    }
    const long ms = delayMs();
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int fsync(int fd)
{
    note(fd, "fsync");
    return REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    note(fd, "fdatasync");
    return REAL(fdatasync)(fd);
}

int syncfs(int fd)
{
    note(fd, "syncfs");
    return REAL(syncfs)(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    note(fd, "sync_file_range");
    return REAL(sync_file_range)(fd, offset, length, flags);
}
