// Sorting a VM that could not be started into a temporary problem (the
// client restarts the task later) or a final failure, with the words the
// volunteer sees.
#pragma once

#include "driver/outcome.h"

class VBOX_BASE;
struct TASK;

struct LAUNCH_FAILURE {
    bool temporary;
    const char* text;    // shown in the log after a blank line; null for none
    const char* reason;  // temporary exit: the reason given to the client
    int status;          // final: the task's exit status
    bool touch_vm;       // final: tear the VM down before finishing
    bool include_logs;   // final: dump the hypervisor logs
};

// The first matching case wins; the result code is looked at before the VM log.
LAUNCH_FAILURE classify_launch_failure(int rc, VBOX_BASE& vm);

// The size of the VM log tail the failure checks search.
constexpr unsigned VM_LOG_TAIL_BYTES = 8192;

// Reads the end of the VM's log as it is now, for the failure checks.
void refresh_vm_log_tail(VBOX_BASE& vm);

// The end of a launch that failed with `rc`, as classified.
OUTCOME failed_launch(TASK& task, int rc);

// The client asked the task to quit, or is gone.
bool client_wants_out();

// The last of MAX_LAUNCH_RETRIES launches in a row failed: the task ends for good with status,
// after a teardown when VirtualBox can be trusted to carry it out.
OUTCOME give_up_launch(int status, bool teardown);
