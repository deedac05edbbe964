// What startvm hands to a VM process (the launch file) and what the VM process reports back
// (the report file), both in the home: sim-vm-<uuid>.launch and sim-vm-<uuid>.report.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/hypervisor/model.h"

namespace sim {

struct LaunchPlan {
    std::string uuid, name, ostype, log_path, script_path, floppy_path, version_text, guest_prefix;
    std::vector<std::pair<std::string, std::string>> shared_folders;  // name, host path
    GuestPosition position;
    long long started_us = 0;
    double delay_seconds = 0;  // "starting"/"restoring" period before the guest runs
    bool no_process_id = false;
    std::string start_error;  // VERR_... status: the power-up fails
    // A power-up failure of the machine's own making (its media): the message, the VBox status
    // behind it, its result code and the component that reports it. Empty text: none.
    std::string failure_text, failure_status, failure_component;
    uint32_t failure_code = 0;
};

struct RuntimeReport {
    bool ready = false, failed = false;
    GuestPosition position;
    double received = 0, transmitted = 0;  // network byte counters of this VM process
};

std::string launch_path(const std::string& home, const std::string& uuid);
std::string report_path(const std::string& home, const std::string& uuid);
// The CPU execution cap of a running VM (percent), changed by controlvm cpuexecutioncap.
std::string cap_path(const std::string& home, const std::string& uuid);
int read_cap(const std::string& home, const std::string& uuid);
// The bytes per second the first adapter may carry, from the bandwidth group it is bound to; 0
// when it is bound to none (or its group sets no limit). Written by startvm and bandwidthctl set.
std::string net_limit_path(const std::string& home, const std::string& uuid);
double read_net_limit(const std::string& home, const std::string& uuid);
bool write_launch(const std::string& home, const LaunchPlan& launch);
bool read_launch(const std::string& home, const std::string& uuid, LaunchPlan& launch);
bool write_report(const std::string& home, const std::string& uuid, const RuntimeReport& report);
bool read_report(const std::string& home, const std::string& uuid, RuntimeReport& report);

// The VM process: entered when the program runs under the name VBoxHeadless.
int run_vm_process(int argc, char** argv);

// Texts of a failed power-up: the message startvm prints for a status, and its number.
std::string power_up_failure_text(const std::string& status, bool old_texts);
int status_number(const std::string& status);
// False for a status name that only the other era prints: 4.x (VERR_VMX_MSR_LOCKED_OR_DISABLED,
// VERR_VMX_MSR_ALL_VMXON_DISABLED) or 5.0 and later (VERR_VMX_MSR_VMX_DISABLED,
// VERR_VMX_MSR_ALL_VMX_DISABLED, VERR_VMX_MSR_LOCKING_FAILED). Other names: true.
bool status_printed_by(const std::string& status, bool version_5_or_later);

}  // namespace sim
