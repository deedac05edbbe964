// Creating and configuring the task's VM from the job description.
#include <string>

#include "job/wrapper_log.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "vm/vm_create_steps.h"
#include "xml/app_init_data.h"

int modify_vm(VBOX_BASE& vm, const std::string& options, const char* label, bool log_error,
              bool retry_failures, bool log_trace) {
    std::string command = "modifyvm " + shell_quote(vm.vm_name) + " " + options;
    std::string output;
    return vm.run_vboxmanage(command, output, label, log_error, retry_failures, log_trace);
}

namespace vboxmanage {

int VBOX_VM::create_vm() {
    APP_INIT_DATA aid;
    zarvo_copy_init_data(aid);
    wrapper_log("Create VM. (%s, slot#%d)", vm_base_name.c_str(), aid.slot);
    vm_name = vm_base_name;

    std::string cwd;
    get_working_directory(cwd);

    // An ISO image needs more ports than the default IDE controller offers.
    if (enable_isocontextualization && vm_disk_controller_model == "PIIX4") {
        wrapper_log("Updating drive controller type and model for desired configuration.");
        vm_disk_controller_type = "sata";
        vm_disk_controller_model = "IntelAHCI";
    }

    std::string command = "createvm --name " + shell_quote(vm_name) + " --basefolder " + shell_quote(cwd) +
                          " --ostype " + shell_quote(os_name) + " --register";
    std::string output;
    int rc = run_vboxmanage(command, output, "create", true, true, true);
    if (rc) return rc;

    // A VM without its description works just as well.
    modify_vm(*this, "--description " + shell_quote(vm_description) + " ", "modifydescription", false, false,
              true);

    rc = configure_hardware(*this);
    if (rc) return rc;
    rc = configure_acceleration(*this, aid);
    if (rc) return rc;
    rc = configure_storage(*this, cwd);
    if (rc) return rc;
    return configure_access(*this, cwd);
}

}  // namespace vboxmanage
