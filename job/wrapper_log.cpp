// One line of the task's log: local time, process id, message.
#include "job/wrapper_log.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

int wrapper_vlog(const char* format, va_list args) {
    if (!format) return 0;
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local) || !strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local))
        stamp[0] = 0;
    fprintf(stderr, "%s (%d): ", stamp, static_cast<int>(getpid()));
    int written = vfprintf(stderr, format, args);
    fputc('\n', stderr);
    return written;
}

int wrapper_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = wrapper_vlog(format, args);
    va_end(args);
    return written;
}
