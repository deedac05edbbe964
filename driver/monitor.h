// Watching the running VM once a second until the task ends. Every way out
// ends the process through the runtime.
#pragma once

struct TASK;

[[noreturn]] void run_monitoring_loop(TASK& task);

// Pacing: a pass that took `pass_duration` seconds so far sleeps for what
// is left of its second; a negative or an over-long pass (a clock jump, a
// host that slept) sleeps one second.
double pass_sleep_time(double pass_duration);
// The elapsed time a pass adds: its real length, sleep included, or one
// second when that length is negative or over 60 seconds.
double pass_length_counted(double pass_length);
// Sleeps out the pass that began at `pass_start` (wall_time) and returns the
// elapsed time it adds.
double end_pass(double pass_start);
