// Preparing the slot directory and the VM controller for the launch: the
// shared directory, the VM's names and sizes, and the counters of earlier
// processes.
#pragma once

struct APP_INIT_DATA;
struct COMMAND_LINE;
struct TASK;
struct VBOX_JOB;
class VBOX_BASE;

// Creates "shared" and copies the job's copy_to_shared files into it. A copy
// the guest may have changed already (a regular file) is left alone; anything
// else under that name is replaced, never written through. Failures only log.
void prepare_shared_directory(const VBOX_JOB& job);

// The same task always gets the same VM name, so a restarted process finds
// the VM it registered before.
void assign_vm_names(VBOX_BASE& vm, const APP_INIT_DATA& init_data, const COMMAND_LINE& options,
                     bool standalone);

// Virtual CPUs and memory from the init data, the job and the overrides.
void size_vm(VBOX_BASE& vm, const APP_INIT_DATA& init_data, const COMMAND_LINE& options);

// Continues elapsed time, CPU time and forwarded ports from the checkpoint.
void restore_run_state(TASK& task);

// Whether this process goes on from the VM's current snapshot: when the
// checkpoint recorded CPU time or, when the checkpoint file was lost or
// damaged, when the VM has a current snapshot. The times a lost file held are
// made good from the snapshot's name and the client's init data (the launch
// then records them in a fresh file). After a restore the fraction done
// recorded with the snapshot is reported until the guest's fraction-done file
// changes.
bool plan_restore(TASK& task);

// The job's time limit was used up by earlier processes.
bool time_limit_used_up(const TASK& task);
