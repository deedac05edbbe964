#include "bench/qmp_floor.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/proc_cpu.h"
#include "qemu/qmp_client.h"

namespace {

[[noreturn]] void run_queries(const std::string& socket, int calls, bool clocks, int out) {
    if (clocks) start_runtime_clocks();
    qemu::QMP_CLIENT client;
    for (int i = 0; i < 300 && !client.connect(socket, 10); ++i) usleep(100000);  // QEMU coming up
    if (!client.connected()) _exit(2);
    PROCESS_COST before = read_process_cost(getpid());
    for (int i = 0; i < calls; ++i) {
        qemu::QMP_REPLY reply;
        if (!client.execute("query-status", 10, reply) || !reply.ok) _exit(3);
        sleep_for(1.0);
    }
    PROCESS_COST after = read_process_cost(getpid());
    double result[2] = {(after.on_cpu_seconds - before.on_cpu_seconds) / calls, 0};
    ssize_t written = write(out, result, sizeof(result));
    _exit(written == static_cast<ssize_t>(sizeof(result)) ? 0 : 4);
}

}  // namespace

BASELINE_RESULT measure_qmp_floor(int calls, bool with_runtime_clocks) {
    BASELINE_RESULT result;
    if (calls <= 0) return result;
    char dir_template[] = "/tmp/vmharbor-bench-qmp-XXXXXX";
    if (!mkdtemp(dir_template)) return result;
    std::string dir = dir_template, socket = dir + "/qmp.sock";
    fflush(nullptr);
    pid_t qemu = fork();
    if (qemu == 0) {
        std::string qmp = "unix:" + socket + ",server=on,wait=off";
        execlp("qemu-system-x86_64", "qemu-system-x86_64", "-S", "-accel", "tcg", "-m", "16", "-display",
               "none", "-nodefaults", "-qmp", qmp.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int pipe_ends[2];
    if (qemu > 0 && pipe(pipe_ends) == 0) {
        pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            run_queries(socket, calls, with_runtime_clocks, pipe_ends[1]);
        }
        close(pipe_ends[1]);
        double measured[2];
        ssize_t got = child > 0 ? read(pipe_ends[0], measured, sizeof(measured)) : -1;
        close(pipe_ends[0]);
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        if (got == static_cast<ssize_t>(sizeof(measured)) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            result.valid = true;
            result.calls = calls;
            result.own_seconds_per_call = measured[0];
        }
    }
    if (qemu > 0) {
        kill(qemu, SIGKILL);
        waitpid(qemu, nullptr, 0);
    }
    std::string remove = "rm -rf '" + dir + "'";
    if (system(remove.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
    return result;
}
