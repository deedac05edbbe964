// What supervising one command costs vmharbor: its time-limited command
// runner (vbm_popen) against a bare popen of the same command, in one process
// that keeps the runtime's two 0.1 s clocks, the two taken in turns so that
// the machine's load falls on both alike.
#pragma once

#include <string>
#include <vector>

struct RUNNER_COST {
    bool valid = false;
    std::string error;
    int calls = 0;  // of each
    // CPU time of the calling thread per call (the clocks' own thread excluded), mean and median.
    double popen_mean = 0, popen_median = 0;
    double runner_mean = 0, runner_median = 0;
};

// Runs `calls` popens and `calls` vbm_popen runs of `command_line`, one every
// `interval` seconds, in blocks of ten taken in turns, in a forked child with
// `environment` (NAME=VALUE entries).
RUNNER_COST measure_runner_cost(const std::string& command_line, const std::vector<std::string>& environment,
                                int calls, double interval);

// Prints the comparison as a small table.
void print_runner_cost(const RUNNER_COST& cost);
