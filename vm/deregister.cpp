// Removing the task's VM and its media registrations from VirtualBox: at
// the task's end (teardown_vm) and for a stale VM that still holds the
// task's disk under another name (deregister_stale_vm).
#include <string>

#include "job/wrapper_log.h"
#include "platform/files.h"
#include "runtime/zarvo_api.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

namespace {

// Runs a clean-up command; its result is not needed because every later step runs anyway.
void run_ignoring_result(VBOX_BASE& vm, std::string command, const char* label, bool retry_failures = false) {
    std::string output;
    vm.run_vboxmanage(command, output, label, false, retry_failures, true);
}

// The UUID after "(UUID: " up to the next ")", or empty when the output names no VM.
bool find_holder_uuid(const std::string& output, std::string& uuid) {
    static const char kKey[] = "(UUID: ";
    size_t at = output.find(kKey);
    if (at == std::string::npos) return false;
    size_t begin = at + sizeof(kKey) - 1;
    size_t end = output.find(')', begin);
    uuid = output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return true;
}

}  // namespace

void VBOX_BASE::teardown_vm() {
    // Each step goes as far as VirtualBox allows; there is nothing left to do about failures.
    poweroff_vm();
    deregister_vm(true);
    clock->sleep(run_control_waits().teardown_pause_seconds);
}

namespace vboxmanage {

int VBOX_VM::deregister_vm(bool delete_media) {
    APP_INIT_DATA aid;
    zarvo_copy_init_data(aid);
    std::string cwd;
    get_working_directory(cwd);
    const std::string vm = shell_quote(vm_name);
    const std::string delete_option = delete_media ? "--delete " : "";

    wrapper_log("Deregistering VM. (%s, slot#%d)", vm_name.c_str(), aid.slot);

    delete_stale_snapshots(true);  // failures end only the snapshot walk

    if (version_newer_than(4, 2, 0)) {
        wrapper_log("Removing network bandwidth throttle group from VM.");
        // A group still bound to an adapter cannot be removed.
        run_ignoring_result(*this, "modifyvm " + vm + " --nicbandwidthgroup1 none ",
                            "network throttle group (unbind)");
        run_ignoring_result(*this, "bandwidthctl " + vm + " remove " + shell_quote(vm_name + "_net") + " ",
                            "network throttle group (remove)");
    }

    wrapper_log("Removing storage controller(s) from VM.");
    run_ignoring_result(*this, "storagectl " + vm + " --name \"Hard Disk Controller\" --remove ",
                        "deregister storage controller (fixed disk)");
    if (enable_floppyio) {
        run_ignoring_result(*this, "storagectl " + vm + " --name \"Floppy Controller\" --remove ",
                            "deregister storage controller (floppy disk)");
    }

    // Deleting the VM would delete every disk its snapshots still name, and a VM that is not
    // this task's own may name the task's new image: only the task's end deletes.
    wrapper_log("Removing VM from VirtualBox.");
    run_ignoring_result(*this, "unregistervm " + vm + " " + delete_option, "delete VM");

    if (enable_isocontextualization) {
        wrapper_log("Removing virtual ISO 9660 disk from VirtualBox.");
        run_ignoring_result(
            *this, "closemedium dvd " + shell_quote(cwd + "/" + iso_image_file) + " " + delete_option,
            "remove virtual ISO 9660 disk");
        if (enable_cache_disk) {
            wrapper_log("Removing virtual cache disk from VirtualBox.");
            run_ignoring_result(
                *this, "closemedium disk " + shell_quote(cwd + "/" + cache_disk_file) + " " + delete_option,
                "remove virtual cache disk");
        }
    } else {
        wrapper_log("Removing virtual disk drive from VirtualBox.");
        run_ignoring_result(
            *this, "closemedium disk " + shell_quote(cwd + "/" + disk_image_file) + " " + delete_option,
            "remove virtual disk");
    }

    if (enable_floppyio) {
        wrapper_log("Removing virtual floppy disk from VirtualBox.");
        run_ignoring_result(
            *this, "closemedium floppy " + shell_quote(cwd + "/" + floppy_image_file) + " " + delete_option,
            "remove virtual floppy disk");
    }
    return 0;
}

int VBOX_VM::deregister_stale_vm() {
    std::string cwd;
    get_working_directory(cwd);

    // An image that is not in the slot is held by no one.
    const std::string disk = stale_vm_disk_file();
    if (!disk.empty() && zarvo_path_exists((cwd + "/" + disk).c_str())) {
        std::string command = "showhdinfo " + shell_quote(cwd + "/" + disk) + " ";
        std::string output;
        int rc = run_vboxmanage(command, output, "get HDD info", true, true, true);
        if (rc) return rc;
        std::string uuid;
        if (find_holder_uuid(output, uuid)) {
            // The stale VM is addressed by its UUID from here on; its media stay on disk.
            vm_name = uuid;
            return deregister_vm(false);
        }
    }

    // The media are registered without a VM: forget them so that create_vm can attach them.
    if (!enable_isocontextualization) {
        run_ignoring_result(*this, "closemedium disk " + shell_quote(cwd + "/" + disk_image_file) + " ",
                            "remove virtual disk");
    } else if (enable_cache_disk) {
        run_ignoring_result(*this, "closemedium disk " + shell_quote(cwd + "/" + cache_disk_file) + " ",
                            "remove virtual cache disk");
    }
    if (enable_floppyio) {
        run_ignoring_result(*this, "closemedium floppy " + shell_quote(cwd + "/" + floppy_image_file) + " ",
                            "remove virtual floppy disk");
    }
    if (enable_isocontextualization) {
        run_ignoring_result(*this, "closemedium dvd " + shell_quote(cwd + "/" + iso_image_file) + " ",
                            "remove virtual ISO 9660 disk", true);
    }
    return 0;
}

}  // namespace vboxmanage
