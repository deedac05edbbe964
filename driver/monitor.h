// Watching the running VM once a second until the task ends. Every way out
// ends the process through the runtime.
#pragma once

struct TASK;

[[noreturn]] void run_monitoring_loop(TASK& task);

// The elapsed time a pass adds: one second when the pass left time to
// sleep, else its own length; a negative or an over-long pass (a clock jump,
// a host that slept) counts as nothing before the one-second sleep.
double pass_length_counted(double pass_duration, double& sleep_time);
