// The ways out of the monitoring loop. Each decides, with what it must read
// and log to decide, and returns the end for carry_out (driver/task_exit.h).
#pragma once

#include "driver/outcome.h"

struct TASK;

// Quit request or lost client: save or power off the VM, restart later.
OUTCOME exit_on_quit(TASK& task);
// Abort request: remove the VM, status 194.
OUTCOME finish_on_abort(TASK& task);
// The guest's completion file: remove the VM, finish with its status.
OUTCOME finish_on_completion(TASK& task);
// The guest's temporary-exit file: snapshot, power off, restart after its delay.
OUTCOME exit_on_temporary_exit_file(TASK& task);
// The VM's process died under the running guest (or under its snapshot): counted, and a
// temporary exit, or the end of a VM that stopped too early after MAX_VM_PROCESS_DEATHS in a row.
OUTCOME exit_on_vm_process_death(TASK& task);
// The VM is no longer running: host out of memory, premature shutdown, or done.
OUTCOME end_on_vm_stopped(TASK& task);
// The guest ran out of memory: status 205.
OUTCOME finish_on_guest_out_of_memory(TASK& task);
// The job's time limit has been reached: remove the VM, status 0.
OUTCOME finish_on_time_limit(TASK& task);
// A pause, resume or checkpoint that the VM refused: restart later.
OUTCOME exit_unmanageable(TASK& task, const char* log_line);

// Snapshot of the VM and its checkpoint file; the snapshot's result.
int take_checkpoint(TASK& task);
