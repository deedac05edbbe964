// The VM's CPU cap, network bandwidth limit and network cable, set while it runs.
#include <string>

#include "job/wrapper_log.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

namespace vboxmanage {

int VBOX_VM::set_network_enabled(bool enabled) {
    // Recorded first: the job driver follows the request, not the command's outcome.
    vm_network_suspended = !enabled;
    // The VM is running here, and VirtualBox refuses modifyvm on a running machine (its session
    // is locked), so the cable is switched through the running VM's own link state.
    std::string command =
        "controlvm " + shell_quote(vm_name) + " setlinkstate1 " + (enabled ? "on " : "off ");
    std::string output;
    if (enabled) {
        wrapper_log("Enabling network access for VM.");
        return run_vboxmanage(command, output, "enable network", true, true, true);
    }
    wrapper_log("Disabling network access for VM.");
    return run_vboxmanage(command, output, "disable network", true, true, true);
}

int VBOX_VM::set_cpu_throttle(int percent) {
    wrapper_log("Setting CPU throttle for VM. (%d%%)", percent);
    std::string command =
        "controlvm " + shell_quote(vm_name) + " cpuexecutioncap " + std::to_string(percent) + " ";
    std::string output;
    return run_vboxmanage(command, output, "CPU throttle", true, true, true);
}

int VBOX_VM::set_network_throttle(int kilobytes_per_second) {
    if (kilobytes_per_second) {
        wrapper_log("Setting network throttle for VM. (%dKB)", kilobytes_per_second);
    } else {
        wrapper_log("Setting network throttle for VM. (1024GB)");
    }

    std::string output;
    const std::string kb = std::to_string(kilobytes_per_second);
    if (!version_newer_than(4, 2, 0)) {
        // Without bandwidth groups only the adapter's speed can be set.
        std::string command = "modifyvm " + shell_quote(vm_name) + " --nicspeed1 " + kb + " ";
        return run_vboxmanage(command, output, "network throttle", true, true, true);
    }
    const std::string group = shell_quote(vm_name + "_net");
    if (kilobytes_per_second) {
        std::string command =
            "bandwidthctl " + shell_quote(vm_name) + " set " + group + " --limit " + kb + "K ";
        return run_vboxmanage(command, output, "network throttle (set)", true, true, true);
    }
    std::string command = "bandwidthctl " + shell_quote(vm_name) + " set " + group + " --limit 1024G ";
    return run_vboxmanage(command, output, "network throttle (set default value)", true, true, true);
}

}  // namespace vboxmanage
