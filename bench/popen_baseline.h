// The least a pass can cost: a bare popen of the state query, read to its
// end and closed, in a process that does nothing else. What it costs the
// calling process is the yardstick for vmharbor's own CPU per pass.
#pragma once

#include <string>
#include <vector>

struct BASELINE_RESULT {
    bool valid = false;
    int calls = 0;
    double own_seconds_per_call = 0;       // scheduler run time of the calling process
    double children_seconds_per_call = 0;  // shell and VBoxManage, from getrusage
};

// Runs `calls` popens of `command_line` one every `interval` seconds in a
// forked child with `environment` (NAME=VALUE entries) and returns what the
// child measured of itself. With `with_runtime_clocks` the child also keeps
// the two 0.1 s clocks every vmharbor process has (a SIGALRM interval timer
// whose handler samples getrusage, and a thread that sleeps 0.1 s at a
// time): the least a pass can cost in a program built that way.
// The two 0.1 s clocks of every vmharbor process, started in the calling process.
void start_runtime_clocks();
// Sleeps the whole interval even when SIGALRM cuts a sleep short.
void sleep_for(double seconds);

BASELINE_RESULT measure_popen_baseline(const std::string& command_line,
                                       const std::vector<std::string>& environment, int calls,
                                       double interval, bool with_runtime_clocks = false);
