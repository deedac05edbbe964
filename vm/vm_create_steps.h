// The phases of vboxmanage::VBOX_VM::create_vm, each a run of VBoxManage
// commands on the freshly created VM. Each returns 0 or the code that stops
// the creation; the failing command is already logged by the runner.
#ifndef VMHARBOR_VM_VM_CREATE_STEPS_H
#define VMHARBOR_VM_VM_CREATE_STEPS_H

#include <string>

#include "vm/vbox_vm.h"

struct APP_INIT_DATA;

// Runs `modifyvm "<vm_name>" ` + options with the given label and flags.
int modify_vm(VBOX_BASE& vm, const std::string& options, const char* label, bool log_error,
              bool retry_failures, bool log_trace);

// Memory, CPUs, chipset, boot order, network mode, cable and the devices
// the guest never needs.
int configure_hardware(VBOX_BASE& vm);

// Switches hardware acceleration off where the host or the client cannot
// use it; -178 for a 64-bit guest that needs it.
int configure_acceleration(VBOX_BASE& vm, const APP_INIT_DATA& aid);

// Storage controllers, disks, Guest Additions and the floppy channel.
int configure_storage(VBOX_BASE& vm, const std::string& cwd);

// Bandwidth group, port forwards, remote desktop and shared folder.
int configure_access(VBOX_BASE& vm, const std::string& cwd);

#endif  // VMHARBOR_VM_VM_CREATE_STEPS_H
