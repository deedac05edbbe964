#include "bench/floor_parts.h"

#include <sys/wait.h>
#include <unistd.h>

#include "bench/proc_cpu.h"

BASELINE_RESULT measure_runtime_clocks(int seconds) {
    BASELINE_RESULT result;
    if (seconds <= 0) return result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return result;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        start_runtime_clocks();
        PROCESS_COST before = read_process_cost(getpid());
        for (int i = 0; i < seconds; ++i) sleep_for(1.0);
        PROCESS_COST after = read_process_cost(getpid());
        double per_second = (after.on_cpu_seconds - before.on_cpu_seconds) / seconds;
        _exit(write(pipe_ends[1], &per_second, sizeof(per_second)) == sizeof(per_second) ? 0 : 4);
    }
    close(pipe_ends[1]);
    double measured = 0;
    ssize_t got = child > 0 ? read(pipe_ends[0], &measured, sizeof(measured)) : -1;
    close(pipe_ends[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    if (got == static_cast<ssize_t>(sizeof(measured)) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.valid = true;
        result.calls = seconds;
        result.own_seconds_per_call = measured;
    }
    return result;
}
