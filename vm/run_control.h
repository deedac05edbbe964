// Waits of the controller's run control (vm/run_control.cpp and the
// clean-up pause of vm/deregister.cpp), gathered so that tests can shorten
// them. The product always runs with the defaults.
#ifndef VMHARBOR_VM_RUN_CONTROL_H
#define VMHARBOR_VM_RUN_CONTROL_H

// run_vm's result when the VirtualBox environment must be cleaned up and the
// task retried later.
constexpr int RUN_VM_RETRY_LATER = -1000;

// A result that tells of trouble of the host or of VirtualBox, not of the task:
// a command stopped for its time limit (-182) or its output (-118), ended by a
// signal (-125) or never started (-108), or a VirtualBox service that could
// not be reached or went away (0x80080005, 0x80040154, 0x800706ba,
// 0x800706be). A launch step that fails so is tried again later.
bool is_environment_trouble(int rc);

// The step of run_vm that failed (VBOX_BASE::launch_failure_step).
enum class LAUNCH_STEP {
    NONE,
    REGISTRATION_QUERY,  // is the VM registered?
    REGISTER,            // registervm of the machine file in the slot
    STALE_VM_QUERY,      // which VM holds the task's disk image, and removing it
    CREATE,              // createvm and the VM's configuration
    RESTORE,             // the current snapshot
    START,               // startvm and the VM process
};

// "registration query", "snapshot restore", ...: the step in log lines.
const char* launch_step_name(LAUNCH_STEP step);

struct RUN_CONTROL_WAITS {
    int start_polls = 45;            // start_vm gives up after this many + 1 one-second waits
    double stop_wait_seconds = 300;  // stop_vm / poweroff_vm wait before killing the VM process
    double teardown_pause_seconds = 5;
};

class VBOX_BASE;

// The VM's process is known and has ended: there is nothing left to wait for.
bool vm_process_gone(const VBOX_BASE& vm);

// The waits in force.
const RUN_CONTROL_WAITS& run_control_waits();

// Test seam: replaces the waits; nullptr restores the defaults. Only tests call this.
void set_run_control_waits_for_testing(const RUN_CONTROL_WAITS* waits);

#endif  // VMHARBOR_VM_RUN_CONTROL_H
