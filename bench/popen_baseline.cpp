#include "bench/popen_baseline.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/proc_cpu.h"

namespace {

double seconds_of(const struct timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

void sample_usage(int) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
}

// Blocks SIGALRM here so that the signal interrupts the main thread, the one making the calls.
void* tick_every_tenth_second(void*) {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    for (;;) usleep(100000);
    return nullptr;
}

}  // namespace

void start_runtime_clocks() {
    struct sigaction action = {};
    action.sa_handler = sample_usage;
    // Lets a pipe read that the timer interrupts carry on instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, tick_every_tenth_second, nullptr);
    // The first value is the repeat interval and the second the first delay, both 100000
    // microseconds.
    struct itimerval every_tick = {{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &every_tick, nullptr);
}

void sleep_for(double seconds) {
    struct timespec rest = {static_cast<time_t>(seconds),
                            static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
    while (nanosleep(&rest, &rest) != 0) {
    }
}

namespace {

// The child's side: measure, run the calls, measure again, report on `out`.
[[noreturn]] void run_calls(const std::string& command_line, int calls, double interval, bool clocks,
                            int out) {
    std::string shell_command = command_line + " 2>&1";
    if (clocks) start_runtime_clocks();
    // Taken after the clocks are set up, so their ticking counts but their creation does not.
    PROCESS_COST before = read_process_cost(getpid());
    for (int i = 0; i < calls; ++i) {
        FILE* pipe = popen(shell_command.c_str(), "r");
        if (!pipe) _exit(2);
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
        pclose(pipe);
        if (output.find("VMState=\"") == std::string::npos) _exit(3);  // not the query we meant
        if (interval > 0) sleep_for(interval);
    }
    PROCESS_COST after = read_process_cost(getpid());
    struct rusage children;
    // Covers children that were waited for, which pclose does. This process is freshly forked, so
    // the total starts from zero and needs no earlier sample.
    getrusage(RUSAGE_CHILDREN, &children);
    double result[2] = {(after.on_cpu_seconds - before.on_cpu_seconds) / calls,
                        (seconds_of(children.ru_utime) + seconds_of(children.ru_stime)) / calls};
    ssize_t written = write(out, result, sizeof(result));
    _exit(written == static_cast<ssize_t>(sizeof(result)) ? 0 : 4);
}

}  // namespace

BASELINE_RESULT measure_popen_baseline(const std::string& command_line,
                                       const std::vector<std::string>& environment, int calls,
                                       double interval, bool with_runtime_clocks) {
    BASELINE_RESULT result;
    if (calls <= 0) return result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return result;
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return result;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        clearenv();
        for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
        run_calls(command_line, calls, interval, with_runtime_clocks, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    double measured[2];
    ssize_t got = read(pipe_ends[0], measured, sizeof(measured));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof(measured)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return result;
    }
    result.valid = true;
    result.calls = calls;
    result.own_seconds_per_call = measured[0];
    result.children_seconds_per_call = measured[1];
    return result;
}
