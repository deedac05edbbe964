#include "driver/monitor_exits.h"

#include <cstdio>
#include <string>

#include "job/wrapper_log.h"
#include "driver/launch_failure.h"
#include "driver/shared_exchange.h"
#include "driver/task.h"
#include "driver/task_exit.h"
#include "driver/trickle_turns.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"

namespace {

const int STATUS_ABORTED = 194;
const int STATUS_GUEST_OUT_OF_MEMORY = 205;

const char* reason_or_null(bool notice, const std::string& message) {
    return notice ? message.c_str() : nullptr;
}

// "Status" is the VM process's own wait status when one could be read.
[[noreturn]] void finish_on_premature_shutdown(VBOX_BASE& vm) {
    wrapper_log("VM Premature Shutdown Detected.");
    vm.report_hypervisor_logs(true);
    int status = 0;
    vm.get_vm_exit_status(status);
    zarvo_finish(status ? status : STATUS_ABORTED);
}

}  // namespace

int take_checkpoint(TASK& task) {
    RUN_STATE& run = task.run;
    int rc = task.vm.take_snapshot(run.elapsed_time);
    if (rc) return rc;
    // The loop measures CPU time only every tenth pass; a checkpoint that
    // recorded none would make the next process boot the guest afresh
    // instead of restoring this snapshot.
    run.current_cpu_time = task.vm.measure_vm_cpu_time() + run.starting_cpu_time;
    run.checkpoint.update(run.elapsed_time, run.current_cpu_time);
    zarvo_checkpoint_done();
    return 0;
}

void exit_on_quit(TASK& task) {
    task.vm.set_normal_priority();
    if (task.vm.enable_vm_savestate_usage) {
        take_checkpoint(task);
        task.vm.stop_vm();
    } else {
        task.vm.poweroff_vm();
    }
    // The VM stays registered; the next process resumes it.
    exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY, nullptr, false);
}

void finish_on_abort(TASK& task) {
    task.vm.set_normal_priority();
    task.vm.teardown_vm();
    task.vm.report_hypervisor_logs(true);
    zarvo_finish(STATUS_ABORTED);
}

void finish_on_completion(TASK& task) {
    wrapper_log("VM Completion File Detected.");
    int status = 0;
    bool notice = false;
    std::string message;
    read_completion_file(task.vm, status, notice, message);
    if (!message.empty()) wrapper_log("VM Completion Message: %s.", message.c_str());
    task.vm.set_normal_priority();
    task.vm.teardown_vm();
    // The VM is gone, so nothing more comes; what it left must not be lost.
    send_last_trickles(task.vm);
    if (notice) zarvo_finish_with_message(status, message.c_str(), true);
    zarvo_finish(status);
}

void exit_on_temporary_exit_file(TASK& task) {
    wrapper_log("VM Temporary Exit File Detected.");
    int delay = 0;
    bool notice = false;
    std::string message;
    read_temporary_exit_file(task.vm, delay, notice, message);
    if (!message.empty()) wrapper_log("VM Temporary Exit Message: %s.", message.c_str());
    // Removed first, so the restarted task does not stop on it again.
    remove_temporary_exit_file(task.vm);
    task.vm.set_normal_priority();
    take_checkpoint(task);
    task.vm.poweroff_vm();
    exit_temporarily(delay, reason_or_null(notice, message), notice);
}

void end_on_vm_stopped(TASK& task) {
    VBOX_BASE& vm = task.vm;
    // The last lines a dying VM wrote came after the last poll while online.
    refresh_vm_log_tail(vm);
    if (vm.log_shows_host_out_of_memory()) {
        wrapper_log("NOTE: VirtualBox has failed to allocate enough memory to continue.");
        wrapper_log("  This might be a temporary problem and so this job will be rescheduled for another time.");
        vm.set_normal_priority();
        vm.poweroff_vm();
        exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY, "VM Hypervisor was unable to allocate enough memory.", false);
    }
    // A guest that runs out of memory may power off before a poll saw it running with the
    // line in its log; it has not done its work.
    if (vm.log_shows_guest_out_of_memory()) finish_on_guest_out_of_memory(task);
    // Taken before the teardown, whose power-off of a VM in guru meditation polls it anew.
    bool crashed = vm.crashed;
    vm.teardown_vm();
    if (crashed || vm.job_duration > task.run.elapsed_time) finish_on_premature_shutdown(vm);
    // A guest that shuts itself down has done its work, unless the job was
    // meant to run for longer.
    wrapper_log("Virtual machine exited.");
    vm.report_hypervisor_logs(false);
    zarvo_finish(0);
}

void finish_on_guest_out_of_memory(TASK& task) {
    wrapper_log("ERROR: VM reports there is not enough memory to finish the task.");
    task.vm.set_normal_priority();
    task.vm.report_hypervisor_logs(true);
    task.vm.poweroff_vm();
    zarvo_finish(STATUS_GUEST_OUT_OF_MEMORY);
}

void finish_on_time_limit(TASK& task) {
    task.vm.teardown_vm();
    if (task.vm.enable_lumo_dataformat) {
        FILE* output = fopen("output", "w");
        if (output) {
            fputs("Work Unit completed!\n", output);
            fclose(output);
        }
    }
    zarvo_finish(0);
}

void exit_unmanageable(TASK& task, const char* log_line) {
    wrapper_log("%s", log_line);
    task.vm.poweroff_vm();
    exit_temporarily(DEFAULT_TEMPORARY_EXIT_DELAY, "VM job unmanageable, restarting later.", false);
}
