#include "driver/startup.h"

#include <string>
#include <utility>
#include <vector>

#include "job/vbox_job.h"
#include "job/wrapper_log.h"
#include "driver/shared_files.h"
#include "driver/outside_numbers.h"
#include "driver/task.h"
#include "platform/errors.h"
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

OUTCOME run_startup_checks(VBOX_BASE& vm, const APP_INIT_DATA& init_data) {
    if (vm.prepare_environment()) {
        wrapper_log("Could not detect VM Hypervisor. Rescheduling execution for a later date.");
        return temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, "Detection of VM Hypervisor failed.", false);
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
        wrapper_log(
            "NOTE: ZARVO cannot be installed as a service and run VirtualBox in headfull mode at the same "
            "time.");
        return temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, "Incompatible configuration detected.", false);
    }
    if (version_is_blocked(vm.hypervisor_version)) {
        wrapper_log("Incompatible version of VirtualBox detected. Please upgrade to a later version.");
        return temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY,
                              "Incompatible version of VirtualBox detected; please upgrade.", true);
    }

    std::string message;
    if (!vm.check_host_ready(message)) {
        wrapper_log("Could not communicate with VM Hypervisor. Rescheduling execution for a later date.");
        return temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, message.c_str(), false);
    }
    return go_on();
}

std::vector<std::pair<std::string, const char*>> shared_file_names(const VBOX_JOB& job) {
    std::vector<std::pair<std::string, const char*>> names;
    for (const std::string& name : job.copy_to_shared) names.emplace_back(name, "copy_to_shared");
    for (const std::string& name : job.trickle_trigger_files)
        names.emplace_back(name, "trickle_trigger_file");
    for (const INTERMEDIATE_UPLOAD_FILE& upload : job.intermediate_upload_files) {
        names.emplace_back(upload.file, "intermediate_upload_file");
    }
    names.emplace_back(job.completion_trigger_file, "completion_trigger_file");
    names.emplace_back(job.temporary_exit_trigger_file, "temporary_exit_trigger_file");
    names.emplace_back(job.fraction_done_filename, "fraction_done_filename");
    return names;
}

std::vector<std::pair<std::string, const char*>> refused_shared_names(const VBOX_JOB& job) {
    std::vector<std::pair<std::string, const char*>> refused;
    for (const auto& entry : shared_file_names(job)) {
        if (check_shared_name(entry.first) != 0) refused.push_back(entry);
    }
    return refused;
}

OUTCOME read_job_description(VBOX_BASE& vm) {
    int rc = vm.parse();
    if (rc) {
        wrapper_log("ERROR: Cannot parse job file: %d", rc);
        return finish(rc);
    }
    // The guest owns "shared"; a name that leads out of it would let the
    // guest's files reach the rest of the volunteer's computer.
    for (const auto& entry : refused_shared_names(vm)) {
        wrapper_log(
            "ERROR: Job file names '%s' as %s; a file in the shared directory may not be named '.' or '..' "
            "or have '/' in its name.",
            entry.first.c_str(), entry.second);
        return finish(E_BAD_FILENAME);
    }
    check_job_numbers(vm);
    return go_on();
}
