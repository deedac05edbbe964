// Waits of the controller's run control (vm/run_control.cpp and the
// clean-up pause of vm/deregister.cpp), gathered so that tests can shorten
// them. The product always runs with the defaults.
#ifndef VMHARBOR_VM_RUN_CONTROL_H
#define VMHARBOR_VM_RUN_CONTROL_H

// run_vm's result when the VirtualBox environment must be cleaned up and the
// task retried later.
constexpr int RUN_VM_RETRY_LATER = -1000;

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
