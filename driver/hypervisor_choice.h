// Which controller runs the task's VM: VirtualBox (vboxmanage::VBOX_VM) or QEMU
// (qemu::QEMU_VM), as --hypervisor asks. This is the one place of the driver that
// knows the two apart; everything else goes through VBOX_BASE.
#pragma once

#include <string>

#include "driver/command_line.h"
#include "driver/outcome.h"
#include "platform/kvm_probe.h"

class VBOX_BASE;

// Seconds the KVM probe may take before KVM counts as not running guests.
constexpr double KVM_PROBE_TIME_LIMIT = 3.0;

struct HYPERVISOR_CHOICE {
    VBOX_BASE* controller = nullptr;  // made here; lives until the process ends
    bool qemu = false;
    bool kvm_probed = false;
    KVM_PROBE kvm;
};

// Makes the controller. vbox and qemu are taken as given; auto takes VirtualBox where
// VBoxManage is found and its host checks pass, else QEMU where qemu-system-x86_64 is
// found (KVM is probed then), else VirtualBox, whose start-up checks then say what is
// missing. A choice other than the default is logged with its reason.
HYPERVISOR_CHOICE choose_hypervisor(HYPERVISOR_OPTION option, bool given);

// After the job is read: under QEMU, KVM when it works; else the processor is emulated
// where the job allows it (allow_software_emulation), or the task exits temporarily
// with the reason KVM failed for. Under VirtualBox nothing happens here.
OUTCOME choose_acceleration(HYPERVISOR_CHOICE& choice);

// The log line and the temporary exit's reason of a KVM probe that failed.
struct KVM_FAILURE_TEXTS {
    std::string log_line;
    const char* reason;
};
KVM_FAILURE_TEXTS kvm_failure_texts(const KVM_PROBE& probe);

// Seams of the test build (driver/test_build): a probe outcome in place of the probe
// (null: probe for real), and the name QEMU's program is looked for under.
void set_kvm_probe_for_testing(const KVM_PROBE* forced);
void set_qemu_program_for_testing(const std::string& program);
