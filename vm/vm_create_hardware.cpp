// Memory, CPUs, chipset, boot order, network mode and the switched-off
// devices of a new VM, and its hardware acceleration.
#include <cstring>
#include <string>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "vm/vm_create_steps.h"
#include "xml/app_init_data.h"

namespace {

int configure_network_mode(VBOX_BASE& vm) {
    int rc = 0;
    if (vm.network_bridged_mode) {
        wrapper_log("Setting Network Configuration for Bridged Mode.");
        rc = modify_vm(vm, "--nic1 bridged --cableconnected1 off ", "set bridged mode", true, true, true);
        if (rc) return rc;
        std::string interface_name;
        // Without a listed interface VirtualBox reports the problem itself below.
        vm.find_default_bridged_interface(interface_name);
        wrapper_log("Setting Bridged Interface. (%s)", interface_name.c_str());
        rc = modify_vm(vm, "--bridgeadapter1 " + shell_quote(interface_name) + " ", "set bridged interface",
                       true, true, true);
    } else {
        wrapper_log("Setting Network Configuration for NAT.");
        rc = modify_vm(vm, "--nic1 nat --natdnsproxy1 on --cableconnected1 off ", "set nat mode", true, true,
                       true);
    }
    if (rc) return rc;

    if (vm.enable_network) {
        wrapper_log("Enabling VM Network Access.");
        return modify_vm(vm, "--cableconnected1 on ", "enable network", true, true, true);
    }
    wrapper_log("Disabling VM Network Access.");
    return modify_vm(vm, "--cableconnected1 off ", "disable network", true, true, true);
}

struct DEVICE_SWITCH {
    const char* log_line;
    const char* options;
    const char* label;
};

// One row per command, so that a VirtualBox version rejecting one option still applies the others.
// A new device needs only a new row; configure_hardware walks the whole table.
const DEVICE_SWITCH devices_switched_off[] = {
    {"Disabling USB Support for VM.", "--usb off ", "modifyusb"},
    {"Disabling COM Port Support for VM.", "--uart1 off --uart2 off ", "modifycom"},
    {"Disabling LPT Port Support for VM.", "--lpt1 off --lpt2 off ", "modifylpt"},
    {"Disabling Audio Support for VM.", "--audio none ", "modifyaudio"},
    {"Disabling Clipboard Support for VM.", "--clipboard disabled ", "modifyclipboard"},
    {"Disabling Drag and Drop Support for VM.", "--draganddrop disabled ", "modifydragdrop"},
};

}  // namespace

int configure_hardware(VBOX_BASE& vm) {
    int memory_mb = static_cast<int>(vm.memory_size_mb);
    wrapper_log("Setting Memory Size for VM. (%dMB)", memory_mb);
    int rc = modify_vm(vm, "--memory " + std::to_string(memory_mb) + " ", "modifymem", true, true, true);
    if (rc) return rc;

    wrapper_log("Setting CPU Count for VM. (%s)", vm.vm_cpu_count.c_str());
    rc = modify_vm(vm, "--cpus " + vm.vm_cpu_count + " ", "modifycpu", true, true, true);
    if (rc) return rc;

    wrapper_log("Setting Chipset Options for VM.");
    rc = modify_vm(vm, "--acpi on --ioapic on ", "modifychipset", true, true, true);
    if (rc) return rc;

    wrapper_log("Setting Boot Options for VM.");
    rc = modify_vm(vm, "--boot1 disk --boot2 dvd --boot3 none --boot4 none ", "modifyboot", true, true, true);
    if (rc) return rc;

    rc = configure_network_mode(vm);
    if (rc) return rc;

    // Older VirtualBox versions lack some of these switches; the VM runs
    // without them being set.
    for (const DEVICE_SWITCH& device : devices_switched_off) {
        wrapper_log("%s", device.log_line);
        modify_vm(vm, device.options, device.label, false, false, true);
    }
    return 0;
}

int configure_acceleration(VBOX_BASE& vm, const APP_INIT_DATA& aid) {
    const char* features = aid.host_info.p_features;
    bool disable = false;
    if (!strstr(features, "vmx") && !strstr(features, "svm")) {
        wrapper_log(
            "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware acceleration "
            "support.");
        disable = true;
    }
    if (strstr(features, "hypervisor")) {
        wrapper_log("Running under Hypervisor. Disabling VirtualBox hardware acceleration support.");
        disable = true;
    }
    if (aid.client_version_newer_than(7, 2, 16)) {
        if (aid.vm_extensions_disabled) {
            wrapper_log(
                "Hardware acceleration failed with previous execution. Disabling VirtualBox hardware "
                "acceleration support.");
            disable = true;
        }
    } else if (vm.vm_cpu_count == "1") {
        wrapper_log(
            "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration support.");
        wrapper_log("NOTE: Upgrading to ZARVO 7.2.16 or better may re-enable hardware acceleration.");
        disable = true;
    }

    bool guest_is_64_bit = vm.os_name.find("_64") != std::string::npos;
    if (!guest_is_64_bit) {
        if (disable) {
            wrapper_log("Disabling hardware acceleration support for virtualization.");
            return modify_vm(vm, "--hwvirtex off ", "VT-x/AMD-V support", true, true, true);
        }
        return 0;
    }
    if (disable) {
        wrapper_log(
            "ERROR: Invalid configuration.  VM type requires acceleration but the current configuration "
            "cannot support it.");
        return E_INVALID_PARAM;
    }
    return 0;
}
