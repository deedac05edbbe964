// Signalling and probing single processes.
#include "platform/errors.h"
#include "platform/procs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <signal.h>

int kill_process(int pid) { return kill(pid, SIGKILL) == 0 ? 0 : E_KILL; }

bool process_exists(int pid) {
    // EPERM means it is there but belongs to someone else.
    return !(kill(pid, 0) == -1 && errno == ESRCH);
}

bool process_running(int pid) {
    if (!process_exists(pid)) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "re");
    if (!f) return true;  // no /proc to tell: it exists
    char stat[512];
    size_t n = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    stat[n] = 0;
    // The state follows the command, whose parentheses may hold anything.
    const char* close = strrchr(stat, ')');
    if (!close || close[1] != ' ') return true;
    char state = close[2];
    return state != 'Z' && state != 'X';
}
