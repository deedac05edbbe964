#include "driver/monitor_exits.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "job/wrapper_log.h"
#include "driver/launch_failure.h"
#include "driver/shared_exchange.h"
#include "driver/task.h"
#include "driver/vm_process_deaths.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"

namespace {

const int STATUS_ABORTED = 194;
const int STATUS_GUEST_OUT_OF_MEMORY = 205;

const char* reason_or_null(bool notice, const std::string& message) {
    return notice ? message.c_str() : nullptr;
}

// The status is the VM process's own wait status when one can be read.
OUTCOME finish_on_premature_shutdown() {
    OUTCOME out = finish(STATUS_ABORTED);
    out.status_of_vm_process = true;
    out.then(END_STEP::TEAR_DOWN).then_log(END_STEP::LOG_LINE, "VM Premature Shutdown Detected.");
    out.then(END_STEP::REPORT_FULL_LOGS);
    return out;
}

// How the VM process ended, for the log line, where the controller could see it.
std::string how_the_vm_process_ended(int wait_status) {
    if (wait_status < 0) return "; how it ended is not known";
    if (WIFSIGNALED(wait_status)) return " (killed by signal " + std::to_string(WTERMSIG(wait_status)) + ")";
    if (WIFEXITED(wait_status))
        return " (it exited with status " + std::to_string(WEXITSTATUS(wait_status)) + ")";
    return " (wait status " + std::to_string(wait_status) + ")";
}

}  // namespace

// The VM's process ended under a VM that had been online, without the guest powering it off:
// it was killed (by the host's out-of-memory killer, say) or crashed. That is the host's or the
// hypervisor's trouble, not a verdict about the task: the VM stays registered with every file of
// the task, and the next run goes on from the last checkpoint. Only deaths in a row with no
// checkpoint between them give the task up, with the end of a VM that stopped too early.
OUTCOME exit_on_vm_process_death(TASK& task) {
    int deaths = count_vm_process_death();
    wrapper_log("NOTE: The VM's process ended unexpectedly while the VM was running%s. (%d of %d)",
                how_the_vm_process_ended(task.vm.vm_process_wait_status).c_str(), deaths,
                MAX_VM_PROCESS_DEATHS);
    if (deaths >= MAX_VM_PROCESS_DEATHS) {
        wrapper_log(
            "ERROR: The VM's process ended unexpectedly in %d runs in a row, with no checkpoint between "
            "them; this task is given up.",
            deaths);
        clear_vm_process_deaths();
        return finish_on_premature_shutdown();
    }
    if (task.run.checkpoint.cpu_time > 0) {
        wrapper_log(
            "  This is not the task's fault: the task will be restarted later, from its last checkpoint.");
    } else {
        wrapper_log(
            "  This is not the task's fault: the task will be restarted later, from its start (it has no "
            "checkpoint yet).");
    }
    OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, "VM process ended unexpectedly.", false);
    out.then(END_STEP::REPORT_FULL_LOGS);
    return out;
}

int take_checkpoint(TASK& task) {
    RUN_STATE& run = task.run;
    int rc = task.vm.take_snapshot(run.elapsed_time);
    if (rc) return rc;
    // The task got somewhere: a VM process that dies from here on is counted afresh.
    clear_vm_process_deaths();
    // The loop measures CPU time only every tenth pass; a checkpoint that
    // recorded none would make the next process boot the guest afresh
    // instead of restoring this snapshot.
    run.current_cpu_time = task.vm.measure_vm_cpu_time() + run.starting_cpu_time;
    // A restore brings the guest back to this point, and with it this fraction done.
    run.checkpoint.fraction_done = run.fraction_done;
    run.checkpoint.update(run.elapsed_time, run.current_cpu_time);
    zarvo_checkpoint_done();
    return 0;
}

OUTCOME exit_on_quit(TASK& task) {
    // The VM stays registered; the next process resumes it.
    OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, nullptr, false);
    out.then(END_STEP::NORMAL_PRIORITY);
    return out.then(task.vm.enable_vm_savestate_usage ? END_STEP::SAVE_STATE : END_STEP::POWER_OFF);
}

OUTCOME finish_on_abort(TASK&) {
    OUTCOME out = finish(STATUS_ABORTED);
    out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::TEAR_DOWN).then(END_STEP::REPORT_FULL_LOGS);
    return out;
}

OUTCOME finish_on_completion(TASK& task) {
    wrapper_log("VM Completion File Detected.");
    int status = 0;
    bool notice = false;
    std::string message;
    read_completion_file(task.vm, status, notice, message);
    if (!message.empty()) wrapper_log("VM Completion Message: %s.", message.c_str());
    OUTCOME out = finish(status);
    out.notice = notice;
    out.message = message;
    // The VM is gone, so nothing more comes; what it left must not be lost. Its last seconds
    // of CPU time are measured before it goes.
    out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::REPORT_CPU_TIME).then(END_STEP::TEAR_DOWN);
    out.then(END_STEP::SEND_LAST_TRICKLES).then(END_STEP::SEND_LAST_UPLOADS);
    return out;
}

OUTCOME exit_on_temporary_exit_file(TASK& task) {
    wrapper_log("VM Temporary Exit File Detected.");
    int delay = 0;
    bool notice = false;
    std::string message;
    read_temporary_exit_file(task.vm, delay, notice, message);
    if (!message.empty()) wrapper_log("VM Temporary Exit Message: %s.", message.c_str());
    // Removed first, so the restarted task does not stop on it again.
    remove_temporary_exit_file(task.vm);
    OUTCOME out = temporary_exit(delay, reason_or_null(notice, message), notice);
    out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::CHECKPOINT).then(END_STEP::POWER_OFF);
    return out;
}

OUTCOME end_on_vm_stopped(TASK& task) {
    VBOX_BASE& vm = task.vm;
    // The last lines a dying VM wrote came after the last poll while online.
    refresh_vm_log_tail(vm);
    if (vm.log_shows_host_out_of_memory()) {
        wrapper_log("NOTE: VirtualBox has failed to allocate enough memory to continue.");
        wrapper_log(
            "  This might be a temporary problem and so this job will be rescheduled for another time.");
        OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY,
                                     "VM Hypervisor was unable to allocate enough memory.", false);
        out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::POWER_OFF);
        return out;
    }
    // A guest that runs out of memory may power off before a poll saw it running with the
    // line in its log; it has not done its work.
    if (vm.log_shows_guest_out_of_memory()) return finish_on_guest_out_of_memory(task);
    // A VM that crashed and whose process lives on is in guru meditation: the guest's own fatal
    // fault, final. One whose process is gone was killed or crashed under the guest: the host's.
    // Decided before the teardown, whose power-off of a VM in guru meditation polls it anew.
    if (vm.crashed && !vm.stuck) return exit_on_vm_process_death(task);
    if (vm.crashed || vm.job_duration > task.run.elapsed_time) return finish_on_premature_shutdown();
    // A guest that shuts itself down has done its work, unless the job was
    // meant to run for longer.
    OUTCOME out = finish(0);
    out.then(END_STEP::TEAR_DOWN).then_log(END_STEP::LOG_LINE, "Virtual machine exited.");
    out.then(END_STEP::REPORT_LOGS);
    return out;
}

OUTCOME finish_on_guest_out_of_memory(TASK&) {
    wrapper_log("ERROR: VM reports there is not enough memory to finish the task.");
    OUTCOME out = finish(STATUS_GUEST_OUT_OF_MEMORY);
    out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::REPORT_FULL_LOGS).then(END_STEP::POWER_OFF);
    return out;
}

OUTCOME finish_on_time_limit(TASK& task) {
    OUTCOME out = finish(0);
    out.then(END_STEP::REPORT_CPU_TIME).then(END_STEP::TEAR_DOWN);
    if (task.vm.enable_lumo_dataformat) out.then(END_STEP::WRITE_LUMO_OUTPUT);
    return out;
}

OUTCOME exit_unmanageable(TASK&, const char* log_line) {
    wrapper_log("%s", log_line);
    OUTCOME out =
        temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, "VM job unmanageable, restarting later.", false);
    return out.then(END_STEP::POWER_OFF);
}
