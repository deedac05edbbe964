// Bringing the task's VM up: from run_vm to the first checkpoint of this
// process.
#pragma once

#include "driver/outcome.h"

struct TASK;

// Goes on with the VM online; otherwise the end of a VM that could not be
// started, did not come online, or stopped while starting.
OUTCOME launch_vm(TASK& task);

// How long a started VM may take to come online: 300 s.
double online_timeout_seconds();

// Test seam: replaces the 300 s (0 or less restores it). Only tests and the
// test build of the program (driver/test_build/) call this.
void set_online_timeout_for_testing(double seconds);
