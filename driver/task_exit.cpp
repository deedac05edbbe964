#include "driver/task_exit.h"

#include <cstdio>

#include "driver/monitor_exits.h"
#include "driver/task.h"
#include "driver/trickle_turns.h"
#include "job/wrapper_log.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"

namespace {

// Writes the temporary-exit request and ends the process with status 0. If
// the request file cannot be written (a full disk), the process still ends:
// carrying on after a decision to stop would treat the VM as finished.
[[noreturn]] void exit_temporarily(int delay, const char* reason, bool notice) {
    zarvo_request_temporary_exit(delay, reason, notice);
    wrapper_log("ERROR: Cannot record the temporary exit request; exiting anyway.");
    zarvo_exit(0);
}

void write_lumo_output() {
    FILE* output = fopen("output", "w");
    if (!output) return;
    fputs("Work Unit completed!\n", output);
    fclose(output);
}

void send_process_id(TASK& task) {
    if (!task.vm.vm_process_id) return;
    const RUN_STATE& run = task.run;
    zarvo_send_status_ex(run.current_cpu_time, run.last_checkpoint_cpu_time, run.fraction_done,
                         task.vm.vm_process_id, run.bytes_sent, run.bytes_received);
}

// The loop measures CPU time only every tenth pass: the last seconds of the VM's work are
// measured once more and sent. The channel holds one status until the client has read it.
void report_cpu_time(TASK& task) {
    RUN_STATE& run = task.run;
    double measured = task.vm.measure_vm_cpu_time() + run.starting_cpu_time;
    if (measured > run.current_cpu_time) run.current_cpu_time = measured;
    const double SEND_SECONDS = 2;
    double deadline = task.clock.now() + SEND_SECONDS;
    while (zarvo_send_status(run.current_cpu_time, run.last_checkpoint_cpu_time, run.fraction_done) != 0 &&
           task.clock.now() < deadline) {
        task.clock.sleep(0.1);
    }
}

void do_step(TASK& task, const STEP& step) {
    VBOX_BASE& vm = task.vm;
    switch (step.kind) {
        case END_STEP::NORMAL_PRIORITY:
            vm.set_normal_priority();
            break;
        case END_STEP::POWER_OFF:
            vm.poweroff_vm();
            break;
        case END_STEP::SAVE_STATE:
            take_checkpoint(task);
            vm.stop_vm();
            break;
        case END_STEP::CHECKPOINT:
            take_checkpoint(task);
            break;
        case END_STEP::TEAR_DOWN:
            vm.teardown_vm();
            break;
        case END_STEP::REPORT_LOGS:
            vm.report_hypervisor_logs(false);
            break;
        case END_STEP::REPORT_FULL_LOGS:
            vm.report_hypervisor_logs(true);
            break;
        case END_STEP::SEND_LAST_TRICKLES:
            send_last_trickles(vm, task.clock);
            break;
        case END_STEP::SEND_LAST_UPLOADS:
            send_last_uploads(vm, task.clock);
            break;
        case END_STEP::REPORT_CPU_TIME:
            report_cpu_time(task);
            break;
        case END_STEP::WRITE_LUMO_OUTPUT:
            write_lumo_output();
            break;
        case END_STEP::RECORD_CHECKPOINT:
            task.run.checkpoint.update(task.run.elapsed_time, task.run.current_cpu_time);
            break;
        case END_STEP::SEND_PROCESS_ID:
            send_process_id(task);
            break;
        case END_STEP::PAUSE:
            task.clock.sleep(step.seconds);
            break;
        case END_STEP::LOG:
            wrapper_log("\n%s", step.text.c_str());
            break;
        case END_STEP::LOG_LINE:
            wrapper_log("%s", step.text.c_str());
            break;
    }
}

}  // namespace

void carry_out(TASK& task, const OUTCOME& outcome) {
    if (outcome.goes_on()) return;
    for (const STEP& step : outcome.steps) do_step(task, step);
    if (outcome.kind == OUTCOME::TEMPORARY_EXIT) {
        exit_temporarily(outcome.delay, outcome.has_reason ? outcome.reason.c_str() : nullptr,
                         outcome.notice);
    }
    int status = outcome.status;
    if (outcome.status_of_vm_process) {
        int vm_status = 0;
        task.vm.get_vm_exit_status(vm_status);
        if (vm_status) status = vm_status;
    }
    if (outcome.notice) zarvo_finish_with_message(status, outcome.message.c_str(), true);
    zarvo_finish(status);
}
