// Whether VirtualBox knows the task's VM or its disks, and registering a VM
// whose machine file is already in the slot directory.
#include <string>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/zarvo_api.h"
#include "vm/output_readers.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

const std::string& VBOX_BASE::stale_vm_disk_file() const {
    static const std::string none;
    // With ISO contextualization the disk image is not attached at all.
    if (enable_isocontextualization) return enable_cache_disk ? cache_disk_file : none;
    return disk_image_file;
}

namespace vboxmanage {

int VBOX_VM::detect_registration() {
    std::string command = "showvminfo " + shell_quote(vm_base_name) + " --machinereadable ";
    std::string output;
    int rc = run_vboxmanage(command, output, "registration detection", false, false, true);
    bool unexpected = false;
    int verdict = registration_verdict(rc, output, vm_base_name, unexpected);
    if (!unexpected) return verdict;
    wrapper_log("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", rc, command.c_str(),
                output_for_log(output).c_str());
    return rc;
}

namespace {

// VirtualBox knows the image when showhdinfo describes it without an error. An image that
// is not in the slot is known to no one, and asking would only log VirtualBox's file error.
// An entry whose file now holds another UUID (the slot got another image) counts too: it has
// to be closed before the image can be attached, or the new VM would get the old, inaccessible
// entry.
// The query's own result goes to rc: a query that VirtualBox or the host cut short tells
// nothing either way.
bool disk_is_registered(VBOX_BASE& vm, const std::string& cwd, const std::string& file, int& rc) {
    rc = 0;
    std::string path = cwd + "/" + file;
    if (file.empty() || !zarvo_path_exists(path.c_str())) return false;
    std::string command = "showhdinfo " + shell_quote(path) + " ";
    std::string output;
    rc = vm.run_vboxmanage(command, output, "hdd registration", false, false, true);
    return disk_listed_as_registered(rc, output);
}

}  // namespace

bool VBOX_VM::detect_disk_registration() {
    std::string cwd;
    get_working_directory(cwd);
    int rc = 0;
    bool registered = disk_is_registered(*this, cwd, stale_vm_disk_file(), rc);
    disk_query_result = rc;
    return registered;
}

int VBOX_VM::register_vm() {
    APP_INIT_DATA aid;
    zarvo_copy_init_data(aid);
    wrapper_log("Register VM. (%s, slot#%d)", vm_base_name.c_str(), aid.slot);
    vm_name = vm_base_name;

    std::string cwd;
    get_working_directory(cwd);
    std::string command = "registervm " + shell_quote(cwd + "/" + vm_name + "/" + vm_name + ".vbox") + " ";
    std::string output;
    clashing_disk_path.clear();
    int rc = run_vboxmanage(command, output, "register", true, true, true);
    if (rc) hard_disk_uuid_clash(output, clashing_disk_path);
    return rc;
}

}  // namespace vboxmanage
