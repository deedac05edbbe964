// Bringing the task's VM up: from run_vm to the first checkpoint of this
// process. Returns only with the VM online; every failure ends the process.
#pragma once

struct TASK;

void launch_vm(TASK& task);

// How long a started VM may take to come online. The product waits 300 s;
// the environment variable VMHARBOR_TEST_ONLINE_TIMEOUT (seconds) shortens
// it for tests only.
double online_timeout_seconds();
