#include "bench/runner_cost.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/popen_baseline.h"
#include "vm/vboxmanage_runner.h"

namespace {

const int BLOCK = 10;

double thread_cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The popen of the baseline: read to its end with fgets, then closed.
bool popen_once(const std::string& shell_command, std::string& output) {
    output.clear();
    FILE* pipe = popen(shell_command.c_str(), "r");
    if (!pipe) return false;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    pclose(pipe);
    return true;
}

double mean_of(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / values.size();
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The child's side: both kinds of call in turns; four figures on `out`.
[[noreturn]] void run_calls(const std::string& command_line, int calls, double interval, int out) {
    start_runtime_clocks();
    std::vector<double> by_popen, by_runner;
    const std::string shell_command = command_line + " 2>&1";
    std::string output;
    // The first call of each picks the commands' locale or loads the shell's pages: not counted.
    popen_once(shell_command, output);
    vbm_popen(command_line, output);
    while (static_cast<int>(by_runner.size()) < calls) {
        for (int i = 0; i < BLOCK; ++i) {
            double before = thread_cpu_seconds();
            if (!popen_once(shell_command, output)) _exit(2);
            by_popen.push_back(thread_cpu_seconds() - before);
            if (output.find("VMState=\"") == std::string::npos) _exit(3);  // not the query we meant
            sleep_for(interval);
        }
        for (int i = 0; i < BLOCK; ++i) {
            double before = thread_cpu_seconds();
            int rc = vbm_popen(command_line, output);
            by_runner.push_back(thread_cpu_seconds() - before);
            if (rc != 0 || output.find("VMState=\"") == std::string::npos) _exit(4);
            sleep_for(interval);
        }
    }
    double result[4] = {mean_of(by_popen), median_of(by_popen), mean_of(by_runner), median_of(by_runner)};
    ssize_t written = write(out, result, sizeof(result));
    _exit(written == static_cast<ssize_t>(sizeof(result)) ? 0 : 5);
}

}  // namespace

RUNNER_COST measure_runner_cost(const std::string& command_line, const std::vector<std::string>& environment,
                                int calls, double interval) {
    RUNNER_COST cost;
    calls = (calls + BLOCK - 1) / BLOCK * BLOCK;
    if (calls <= 0) {
        cost.error = "no calls";
        return cost;
    }
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        cost.error = "no pipe";
        return cost;
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        cost.error = "no fork";
        return cost;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        clearenv();
        for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
        run_calls(command_line, calls, interval, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    double measured[4];
    ssize_t got = read(pipe_ends[0], measured, sizeof(measured));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof(measured)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        cost.error = "the measuring process failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
        return cost;
    }
    cost.valid = true;
    cost.calls = calls;
    cost.popen_mean = measured[0];
    cost.popen_median = measured[1];
    cost.runner_mean = measured[2];
    cost.runner_median = measured[3];
    return cost;
}

void print_runner_cost(const RUNNER_COST& cost) {
    printf(
        "\nSupervising one state query: vmharbor's command runner against a bare popen of it (calls in\n"
        "blocks of ten taken in turns, beside the runtime's two 0.1 s clocks; CPU of the calling "
        "thread)\n\n");
    if (!cost.valid) {
        printf("runner: failed: %s\n", cost.error.c_str());
        return;
    }
    printf("| | calls | mean/call | median/call |\n|---|---|---|---|\n");
    printf("| popen | %d | %.1f us | %.1f us |\n", cost.calls, cost.popen_mean * 1e6,
           cost.popen_median * 1e6);
    printf("| vbm_popen (time limit, bound, stop condition, locale) | %d | %.1f us | %.1f us |\n", cost.calls,
           cost.runner_mean * 1e6, cost.runner_median * 1e6);
    printf("runner/popen: %.2f (mean), %.2f (median)\n",
           cost.popen_mean > 0 ? cost.runner_mean / cost.popen_mean : 0,
           cost.popen_median > 0 ? cost.runner_median / cost.popen_median : 0);
}
