#include "driver/startup.h"

#include <string>

#include "driver/job/wrapper_log.h"
#include "driver/task.h"
#include "driver/task_exit.h"
#include "platform/files.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"
#include "xml/app_init_data.h"

void hook_up_runtime() {
    zarvo_init_diagnostics(DIAG_DEFAULTS);  // stderr appended to "stderr.txt", traces to it
    // The driver acts on every client request itself and sends its own
    // status, so the runtime only records what the client asks.
    RUNTIME_OPTIONS options{};
    options.owns_slot = 1;
    options.watch_heartbeat = 1;
    options.obey_process_control = 1;
    zarvo_start_runtime(options);
}

void load_init_data(APP_INIT_DATA& init_data) {
    // A missing or unreadable file only means standalone mode; the runtime
    // has already said so.
    zarvo_read_init_data();
    zarvo_copy_init_data(init_data);
}

bool version_is_blocked(const std::string& hypervisor_version) {
    for (const char* bad : {"4.2.6", "4.2.18", "4.3.0"}) {
        if (hypervisor_version.find(bad) != std::string::npos) return true;
    }
    return false;
}

void run_startup_checks(VBOX_BASE& vm, const APP_INIT_DATA& init_data) {
    if (vm.prepare_environment()) {
        wrapper_log("Could not detect VM Hypervisor. Rescheduling execution for a later date.");
        exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY, "Detection of VM Hypervisor failed.", false);
    }
    if (!vm.hypervisor_version.empty()) wrapper_log("Detected: %s", vm.hypervisor_version.c_str());

    std::string app_info = std::string(init_data.project_dir) + "/app_info.xml";
    if (zarvo_path_exists(app_info.c_str())) wrapper_log("Detected: Anonymous Platform Enabled");
    if (init_data.using_sandbox) wrapper_log("Detected: Sandbox Configuration Enabled");
    if (init_data.vbox_window || zarvo_standalone()) {
        wrapper_log("Detected: Headless Mode Disabled");
        vm.headless = false;
    }

    if (init_data.using_sandbox && init_data.vbox_window) {
        wrapper_log("Invalid configuration detected.");
        wrapper_log("NOTE: ZARVO cannot be installed as a service and run VirtualBox in headfull mode at the same time.");
        exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY, "Incompatible configuration detected.", false);
    }
    if (version_is_blocked(vm.hypervisor_version)) {
        wrapper_log("Incompatible version of VirtualBox detected. Please upgrade to a later version.");
        exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY,
                         "Incompatible version of VirtualBox detected; please upgrade.", true);
    }

    std::string message;
    if (!vm.check_host_ready(message)) {
        wrapper_log("Could not communicate with VM Hypervisor. Rescheduling execution for a later date.");
        exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY, message.c_str(), false);
    }
}

void read_job_description(VBOX_BASE& vm) {
    int rc = vm.parse();
    if (rc) {
        wrapper_log("ERROR: Cannot parse job file: %d", rc);
        zarvo_finish(rc);
    }
}
