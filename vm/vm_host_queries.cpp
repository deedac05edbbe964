// Queries about the host and the VirtualBox installation.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/zarvo_api.h"
#include "vm/output_readers.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

namespace vboxmanage {

int VBOX_VM::prepare_environment() {
    APP_INIT_DATA aid;
    zarvo_copy_init_data(aid);

    // Every file of the VM is placed by the slot's absolute path: without it
    // nothing is touched.
    std::string slot;
    if (!get_working_directory(slot)) {
        wrapper_log("ERROR: Cannot read the path of the slot directory: %s", strerror(errno));
        return E_NOT_FOUND;
    }

    const char* user_home = getenv("VBOX_USER_HOME");
    const char* home = getenv("HOME");
    if (user_home) {
        hypervisor_home_dir = user_home;
    } else if (home) {
        hypervisor_home_dir = std::string(home) + "/.VirtualBox";
    }

    if (aid.using_sandbox || !home) {
        hypervisor_home_dir = std::string(aid.project_dir) + "/../virtualbox";
        if (!zarvo_path_exists(hypervisor_home_dir.c_str())) {
            // A failure shows up in the first VBoxManage command that needs it.
            zarvo_make_dir(hypervisor_home_dir.c_str());
        }
        if (setenv("VBOX_USER_HOME", hypervisor_home_dir.c_str(), 1)) {
            wrapper_log("Failed to modify the VBOX_USER_HOME path.");
        }
    }

    int rc = read_hypervisor_version();
    if (rc) return rc;
    // Without a Guest Additions image the VM is still created; the field
    // simply stays empty.
    find_guest_additions(guest_additions_iso);
    return 0;
}

bool VBOX_VM::check_host_ready(std::string& message) {
    std::string command = "list hostinfo ";
    std::string output;
    bool ready = run_vboxmanage(command, output, "host info", true, true, true) == 0;
    HOST_INFO_CHECKS checks = check_host_info(output);

    // The checks run in this order and all apply: the last failing one
    // decides the message.
    if (checks.empty) {
        wrapper_log("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
        message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
        ready = false;
    }
    if (checks.no_processor_count) {
        wrapper_log("WARNING: Communication with VM Hypervisor failed.");
        message = "Communication with VM Hypervisor failed.";
        ready = false;
    }
    if (checks.kernel_module_missing) {
        wrapper_log("WARNING: The vboxdrv kernel module is not loaded.");
        wrapper_log("WARNING: Please update/recompile VirtualBox kernel drivers.");
        message = "Please update/recompile VirtualBox kernel drivers.";
        ready = false;
    }
    return ready;
}

bool VBOX_VM::detect_extension_pack() {
    std::string command = "list extpacks";
    std::string output;
    if (run_vboxmanage(command, output, "extpack detection", false, false, true)) return false;
    return extension_pack_listed(output);
}

namespace {

// Runs a listing and takes the value of the first line holding key.
int lookup_listing(VBOX_BASE& vm, const char* listing, const char* label, const char* key, std::string& value,
                   std::string& output) {
    std::string command = listing;
    int rc = vm.run_vboxmanage(command, output, label, true, true, true);
    if (listing_value(output, key, value)) return E_NOT_FOUND;
    return rc;
}

}  // namespace

int VBOX_VM::find_guest_additions(std::string& path) {
    std::string output;
    int rc = lookup_listing(*this, "list systemproperties", "guest additions",
                            "Default Guest Additions ISO:", path, output);
    // The same listing tells how many CPUs VirtualBox gives a guest at most.
    most_guest_cpus = most_guest_cpus_listed(output);
    return rc;
}

int VBOX_VM::find_default_bridged_interface(std::string& name) {
    std::string output;
    return lookup_listing(*this, "list bridgedifs", "default interface", "Name:", name, output);
}

void VBOX_VM::report_hypervisor_status() {}

}  // namespace vboxmanage
