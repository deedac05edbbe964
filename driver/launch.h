// Bringing the task's VM up: from run_vm to the first checkpoint of this
// process. Returns only with the VM online; every failure ends the process.
#pragma once

struct TASK;

void launch_vm(TASK& task);

// How long a started VM may take to come online: 300 s.
double online_timeout_seconds();

// Test seam: replaces the 300 s (0 or less restores it). Only tests and the
// test build of the program (driver/test_build/) call this.
void set_online_timeout_for_testing(double seconds);
