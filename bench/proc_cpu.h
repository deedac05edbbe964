// CPU time and memory of another process, read from /proc: its own time
// (all its threads, its children excluded), the time of the children it has
// waited for, and its peak resident size.
#pragma once

#include <sys/types.h>

struct PROCESS_COST {
    bool valid = false;
    double user_seconds = 0;      // utime, clock-tick resolution
    double system_seconds = 0;    // stime
    double children_seconds = 0;  // cutime + cstime of waited-for children
    double on_cpu_seconds = 0;    // sum over threads of the scheduler's run time (ns resolution)
    long peak_rss_kb = 0;         // VmHWM
};

// Reads /proc/<pid>/stat, /proc/<pid>/task/*/schedstat and /proc/<pid>/status.
PROCESS_COST read_process_cost(pid_t pid);
