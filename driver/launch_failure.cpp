#include "driver/launch_failure.h"

#include "job/wrapper_log.h"
#include "driver/launch_retries.h"
#include "driver/task.h"
#include "platform/errors.h"
#include "platform/procs.h"
#include "runtime/client_status.h"
#include "runtime/zarvo_api.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

namespace {

const char* const CLEANUP_REASON = "VM environment needed to be cleaned up.";

const char* const CLEANUP_TEXT =
    "    ZARVO will be notified that it needs to clean up the environment.\n"
    "    This is a temporary problem and so this job will be rescheduled for another time.\n";
const char* const ALREADY_RUNNING_TEXT =
    "   NOTE: VM was already running.\n"
    "    ZARVO will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char* const STALE_VM_QUERY_TEXT =
    "   NOTE: VirtualBox knows the task's disk image but could not say which VM holds it.\n";
const char* const SESSION_LOCKED_TEXT =
    "   NOTE: VM session lock error encountered.\n"
    "    ZARVO will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char* const VIRTUALIZATION_DISABLED_TEXT =
    "   NOTE: ZARVO has detected that your computer's processor supports hardware acceleration for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char* const VIRTUALIZATION_MISSING_TEXT =
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was configured to "
    "require\n"
    "    hardware acceleration for virtual machines, but your processor does not support the required "
    "feature.\n"
    "    Please report this issue to the project so that it can be addresssed.\n";
const char* const VIRTUALIZATION_IN_USE_TEXT =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char* const HOST_OUT_OF_MEMORY_TEXT =
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";

// The zero status and the two false flags are fillers: the temporary path in end_failed_launch
// ends the process before they would be read.
LAUNCH_FAILURE temporary(const char* text, const char* reason) {
    return LAUNCH_FAILURE{true, text, reason, 0, false, false};
}

// A null reason is fine here, since only a temporary exit passes one on.
LAUNCH_FAILURE final_failure(const char* text, int status, bool touch_vm, bool include_logs) {
    return LAUNCH_FAILURE{false, text, nullptr, status, touch_vm, include_logs};
}

}  // namespace

LAUNCH_FAILURE classify_launch_failure(int rc, VBOX_BASE& vm) {
    // The host's or VirtualBox's trouble (a lost service too, also in the middle of a snapshot
    // restore, which the next process does again) says nothing about the task.
    // (-108 from run_vm itself is the end of a --register_only run, not a command that failed.)
    if (rc == RUN_VM_RETRY_LATER || (rc != E_FOPEN && is_environment_trouble(rc))) {
        return temporary(CLEANUP_TEXT, CLEANUP_REASON);
    }
    if (rc == E_NOT_EXITED) return temporary(ALREADY_RUNNING_TEXT, CLEANUP_REASON);
    if (rc == E_INVALID_PARAM) return temporary(nullptr, "Please upgrade ZARVO to the latest version.");
    if (rc == CODE_SESSION_LOCKED) return temporary(SESSION_LOCKED_TEXT, CLEANUP_REASON);
    // No VM of the task's name exists yet, and the one that holds the disk is unknown: there is
    // nothing of this task's to tear down.
    if (vm.launch_failure_step == LAUNCH_STEP::STALE_VM_QUERY) {
        return final_failure(STALE_VM_QUERY_TEXT, rc, false, true);
    }
    if (vm.log_shows_virtualization_disabled()) {
        return final_failure(VIRTUALIZATION_DISABLED_TEXT, E_EXEC, true, false);
    }
    if (vm.log_shows_virtualization_missing())
        return final_failure(VIRTUALIZATION_MISSING_TEXT, rc, true, false);
    if (vm.log_shows_virtualization_in_use()) {
        return temporary(VIRTUALIZATION_IN_USE_TEXT,
                         "Forign VM Hypervisor locked hardware acceleration features.");
    }
    if (vm.log_shows_host_out_of_memory()) {
        return temporary(HOST_OUT_OF_MEMORY_TEXT,
                         "VM Hypervisor was unable to allocate enough memory to start VM.");
    }
    return final_failure(nullptr, rc, true, true);
}

void refresh_vm_log_tail(VBOX_BASE& vm) { vm.read_vm_log(vm.vm_log_tail, true, VM_LOG_TAIL_BYTES); }

OUTCOME failed_launch(TASK& task, int rc) {
    // A VM that never came up was never polled while online, so its log tail
    // would still be empty and no VirtualBox error could be recognised.
    refresh_vm_log_tail(task.vm);
    LAUNCH_FAILURE failure = classify_launch_failure(rc, task.vm);
    if (failure.temporary) {
        // Only a failure the client did not cause counts towards giving up.
        bool counted = rc == RUN_VM_RETRY_LATER && task.vm.launch_failure_step != LAUNCH_STEP::NONE &&
                       !client_wants_out();
        if (counted && count_launch_retry() >= MAX_LAUNCH_RETRIES) {
            wrapper_log("ERROR: VirtualBox or the host failed during the VM's %s (%d) once more.",
                        launch_step_name(task.vm.launch_failure_step), task.vm.launch_failure_code);
            // VirtualBox is not answering as it should: its VM is left as it is.
            return give_up_launch(task.vm.launch_failure_code, false);
        }
        OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, failure.reason, false);
        out.then(END_STEP::SEND_PROCESS_ID).then_pause(5);
        if (failure.text) out.then_log(END_STEP::LOG, failure.text);
        return out;
    }
    OUTCOME out = finish(failure.status);
    if (failure.touch_vm) out.then(END_STEP::TEAR_DOWN);
    out.then(END_STEP::RECORD_CHECKPOINT);
    if (failure.text) out.then_log(END_STEP::LOG, failure.text);
    if (failure.include_logs) out.then(END_STEP::REPORT_FULL_LOGS);
    return out;
}

bool client_wants_out() {
    return zarvo_client_status.quit_request.load() || zarvo_client_status.no_heartbeat.load();
}

OUTCOME give_up_launch(int status, bool teardown) {
    wrapper_log("ERROR: The VM could not be brought online in %d launches in a row; this task is given up.",
                MAX_LAUNCH_RETRIES);
    clear_launch_retries();
    OUTCOME out = finish(status);
    if (teardown) out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::TEAR_DOWN);
    out.then(END_STEP::REPORT_FULL_LOGS);
    return out;
}
