// Whether this host's KVM runs a guest: proven by running one, not assumed from /dev/kvm.
// A KVM device can open and still never run a guest to its end (a nested KVM without the
// processor's virtualization feature spins in the kernel), so the probe creates a VM with
// one virtual CPU, runs a short real-mode loop that ends in HLT, and checks what it computed. It runs in a child process within a time limit, so a KVM that hangs cannot hold
// the caller.
#pragma once

#include <string>

enum class KVM_PROBE_RESULT {
    WORKS,          // the probe guest ran to its halt with the expected result
    MISSING,        // no KVM device (or no KVM in the kernel)
    NO_PERMISSION,  // the device exists but this user may not open it
    BUSY,           // another hypervisor holds the processor's virtualization feature
    NO_GUEST_RUN,   // KVM answers but does not run the probe guest to its end in time
};

struct KVM_PROBE {
    KVM_PROBE_RESULT result = KVM_PROBE_RESULT::MISSING;
    std::string detail;  // what failed, for the log: a call and its error, or the time limit
};

const char* kvm_probe_result_name(KVM_PROBE_RESULT result);
// The result that an errno of opening the KVM device (open) or creating a VM in it
// (create_vm) stands for.
KVM_PROBE_RESULT kvm_open_failure(int error);
KVM_PROBE_RESULT kvm_create_vm_failure(int error);

// Probes the KVM device at device_path (normally "/dev/kvm") within time_limit seconds.
KVM_PROBE probe_kvm(const std::string& device_path, double time_limit);
