// VM processes that ended unexpectedly under a VM that had been online (a
// crash or a kill of the hypervisor's process, for example by the host's
// out-of-memory killer), counted in the slot across the task's processes.
// Each is the host's trouble, not a verdict about the task, and ends in a
// temporary exit; a task whose VM dies again and again without getting
// anywhere is given up after MAX_VM_PROCESS_DEATHS of them in a row. A
// checkpoint clears the count.
#pragma once

// The count's file in the slot directory: one decimal number.
extern const char* const VM_PROCESS_DEATHS_FILE_NAME;

// The death that makes this many in a row ends the task for good.
constexpr int MAX_VM_PROCESS_DEATHS = 5;

// The count so far (0 without a file or with one that cannot be read).
int vm_process_deaths();

// Counts one more death; returns the new count.
int count_vm_process_death();

// A checkpoint was taken: the count starts afresh.
void clear_vm_process_deaths();
