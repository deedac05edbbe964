// Storage controllers and attachments of a new VM, and its floppy channel.
#include <climits>
#include <initializer_list>
#include <string>

#include "job/wrapper_log.h"
#include "floppy/floppy_io.h"
#include "platform/errors.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "vm/vm_create_steps.h"

namespace {

const char* const DISK_CONTROLLER = "Hard Disk Controller";
const char* const FLOPPY_CONTROLLER = "Floppy Controller";

bool is_one_of(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* choice : choices) {
        if (value == choice) return true;
    }
    return false;
}

// What a storage command that failed without a result code counts as.
const int FAILED_WITHOUT_CODE = static_cast<int>(0x80004005u);

// Some storage failures print only a message, without a result code: an option this
// VirtualBox does not know, a controller the attach cannot find. Taken as success they leave
// a VM without its disk, which would then idle until the task's deadline.
int run(VBOX_BASE& vm, std::string command, const char* label) {
    std::string output;
    int rc = vm.run_vboxmanage(command, output, label, true, true, true);
    bool said_error =
        output.find(": error: ") != std::string::npos || output.find("Syntax error: ") != std::string::npos;
    if (rc == 0 && said_error) {
        rc = FAILED_WITHOUT_CODE;
        wrapper_log("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", label, rc, command.c_str(),
                    output_for_log(output).c_str());
    }
    return rc;
}

int add_disk_controller(VBOX_BASE& vm) {
    const std::string& type = vm.vm_disk_controller_type;
    std::string command = "storagectl " + shell_quote(vm.vm_name) + " --name " +
                          shell_quote(DISK_CONTROLLER) + " --add " + shell_quote(type) + " --controller " +
                          shell_quote(vm.vm_disk_controller_model) + " ";
    if (is_one_of(type, {"sata", "SATA", "scsi", "SCSI", "sas", "SAS"})) {
        command += "--hostiocache off ";
    }
    if (is_one_of(type, {"sata", "SATA"})) {
        // VirtualBox 4.3.0 renamed the option (any 4.2 release takes the old name).
        command += vm.version_newer_than(4, 2, INT_MAX) ? "--portcount 3" : "--sataportcount 3";
    }
    return run(vm, command, "add storage controller (fixed disk)");
}

// Attaches medium at port (device 0) of the disk controller; extra options
// go between the type and the medium.
int attach(VBOX_BASE& vm, int port, const char* type, const char* extra, const std::string& medium,
           const char* label) {
    std::string command = "storageattach " + shell_quote(vm.vm_name) + " --storagectl " +
                          shell_quote(DISK_CONTROLLER) + " --port " + std::to_string(port) +
                          " --device 0 --type " + type + " " + extra + "--medium " + shell_quote(medium) +
                          " ";
    return run(vm, command, label);
}

// VirtualBox refuses an empty medium, and some hosts have no Guest Additions image (it is
// packaged apart on some distributions): an empty drive keeps the VM's layout and lets it start.
std::string guest_additions_medium(const VBOX_BASE& vm) {
    return vm.guest_additions_iso.empty() ? std::string("emptydrive") : vm.guest_additions_iso;
}

// A blank UUID lets VirtualBox give a copied image a fresh identity.
const char* const FRESH_UUID = "--setuuid \"\" ";

int attach_media(VBOX_BASE& vm, const std::string& cwd) {
    int rc = 0;
    if (vm.enable_isocontextualization) {
        wrapper_log("Adding virtual ISO 9660 disk drive to VM. (%s)", vm.iso_image_file.c_str());
        rc = attach(vm, 0, "dvddrive", "", cwd + "/" + vm.iso_image_file, "storage attach (ISO 9660 image)");
        if (rc) return rc;
        wrapper_log("Adding VirtualBox Guest Additions to VM.");
        rc = attach(vm, 2, "dvddrive", "", guest_additions_medium(vm),
                    "storage attach (guest additions image)");
        if (rc) return rc;
        if (vm.enable_cache_disk) {
            wrapper_log("Adding virtual cache disk drive to VM. (%s)", vm.cache_disk_file.c_str());
            rc = attach(vm, 1, "hdd", FRESH_UUID, cwd + "/" + vm.cache_disk_file,
                        "storage attach (cached disk)");
        }
        return rc;
    }
    wrapper_log("Adding virtual disk drive to VM. (%s)", vm.disk_image_file.c_str());
    rc = attach(vm, 0, "hdd", FRESH_UUID, cwd + "/" + vm.disk_image_file, "storage attach (fixed disk)");
    if (rc) return rc;
    wrapper_log("Adding VirtualBox Guest Additions to VM.");
    return attach(vm, 1, "dvddrive", "", guest_additions_medium(vm),
                  "storage attach (guest additions image)");
}

int attach_floppy(VBOX_BASE& vm, const std::string& cwd) {
    delete vm.floppy;
    vm.floppy = new FloppyIONS::FloppyIO(vm.floppy_image_file);
    if (!vm.floppy->ready()) {
        wrapper_log("Creating virtual floppy image failed.");
        wrapper_log("Error Code '%d' Error Message '%s'", vm.floppy->last_error,
                    vm.floppy->error_text.c_str());
        return E_FWRITE;
    }
    wrapper_log("Adding virtual floppy disk drive to VM.");
    std::string command = "storageattach " + shell_quote(vm.vm_name) + " --storagectl " +
                          shell_quote(FLOPPY_CONTROLLER) + " --port 0 --device 0 --medium " +
                          shell_quote(cwd + "/" + vm.floppy_image_file) + " ";
    return run(vm, command, "storage attach (floppy disk)");
}

}  // namespace

int configure_storage(VBOX_BASE& vm, const std::string& cwd) {
    wrapper_log("Adding storage controller(s) to VM.");
    int rc = add_disk_controller(vm);
    if (rc) return rc;
    if (vm.enable_floppyio) {
        std::string command = "storagectl " + shell_quote(vm.vm_name) + " --name " +
                              shell_quote(FLOPPY_CONTROLLER) + " --add floppy ";
        rc = run(vm, command, "add storage controller (floppy)");
        if (rc) return rc;
    }
    rc = attach_media(vm, cwd);
    if (rc) return rc;
    if (vm.enable_floppyio) return attach_floppy(vm, cwd);
    return 0;
}
