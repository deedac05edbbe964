#include "driver/launch.h"

#include "driver/guest_init_data.h"
#include "job/wrapper_log.h"
#include "driver/launch_failure.h"
#include "driver/launch_retries.h"
#include "driver/task.h"
#include "driver/throttles.h"
#include "driver/vm_setup.h"
#include "platform/clock.h"
#include "runtime/zarvo_api.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"

namespace {

const double DEFAULT_ONLINE_TIMEOUT = 300;
// A VM that never comes online, launch after launch, ends as a VM that shut down too early.
const int STATUS_NEVER_ONLINE = 194;
double online_timeout = DEFAULT_ONLINE_TIMEOUT;

void report_vm_process_id(TASK& task) {
    wrapper_log("Reporting VM Process ID to ZARVO.");
    const RUN_STATE& run = task.run;
    zarvo_send_status_ex(run.current_cpu_time, run.last_checkpoint_cpu_time, run.fraction_done,
                         task.vm.vm_process_id, run.bytes_sent, run.bytes_received);
}

// A VM whose process runs although VirtualBox does not say so is powered off all the same, or it
// would be left running after the task has gone.
OUTCOME& power_off_first(VBOX_BASE& vm, OUTCOME& out) {
    if (!vm_process_gone(vm) && vm.vm_process_id > 0) vm.online = true;
    return out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::POWER_OFF);
}

// A VM that never came online has done no work for the task, whatever ended it: its start is
// tried again later, with its media kept, up to the number of launches that gives up.
OUTCOME exit_never_online(TASK& task, bool stopped) {
    VBOX_BASE& vm = task.vm;
    const char* reason = "VM Hypervisor failed to enter an online state in a timely fashion.";
    refresh_vm_log_tail(vm);
    if (stopped && vm.log_shows_host_out_of_memory()) {
        wrapper_log(
            "NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.");
        reason = "VM Hypervisor was unable to allocate enough memory to start VM.";
    } else if (stopped) {
        wrapper_log("NOTE: VM stopped before it ever came online.");
    } else {
        wrapper_log("NOTE: VM failed to enter an online state within the timeout period.");
    }
    if (count_launch_retry() >= MAX_LAUNCH_RETRIES) {
        if (!vm_process_gone(vm) && vm.vm_process_id > 0) vm.online = true;
        return give_up_launch(STATUS_NEVER_ONLINE, true);
    }
    wrapper_log("  This might be a temporary problem and so this job will be rescheduled for another time.");
    OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, reason, false);
    power_off_first(vm, out).then(END_STEP::REPORT_FULL_LOGS);
    return out;
}

// A VM restoring a saved state already counts as online, but is not usable until the restore
// is over. Only a state read after this start counts: a VM left aborted by an earlier process,
// or a first query that fails, must not end the wait. A VM that crashed while starting, or whose
// process has ended, will not come online.
OUTCOME wait_until_online(TASK& task) {
    VBOX_BASE& vm = task.vm;
    CLOCK& clock = task.clock;
    const uint32_t reads_before_start = vm.state_reads;
    double deadline = clock.now() + online_timeout_seconds();
    bool stopped = false;
    do {
        if (client_wants_out()) {
            // The client's quit does not wait for the VM: it is powered off, to be started again.
            OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, nullptr, false);
            return power_off_first(vm, out);
        }
        vm.poll_state(false);
        bool read_since_start = vm.state_reads != reads_before_start;
        if (read_since_start && vm.online && !vm.restoring) break;
        if ((read_since_start && !vm.online && vm.crashed) || vm_process_gone(vm)) {
            stopped = true;
            break;
        }
        clock.sleep(1);
    } while (clock.now() <= deadline);
    if (stopped || !(vm.online && vm.state_reads != reads_before_start)) {
        vm.poll_state(true);
        return exit_never_online(task, stopped);
    }
    vm.set_low_priority();
    vm.poll_state(true);
    clear_launch_retries();
    return go_on();
}

// The controller may have picked the ports while creating the VM; the first
// checkpoint records them for every later process.
void write_first_checkpoint(TASK& task) {
    RUN_STATE& run = task.run;
    run.checkpoint.webapi_port = task.vm.pf_host_port;
    run.checkpoint.remote_desktop_port = task.vm.remote_desktop_port;
    run.checkpoint.update(run.elapsed_time, run.current_cpu_time);
}

}  // namespace

double online_timeout_seconds() { return online_timeout; }

void set_online_timeout_for_testing(double seconds) {
    online_timeout = seconds > 0 ? seconds : DEFAULT_ONLINE_TIMEOUT;
}

OUTCOME launch_vm(TASK& task) {
    task.vm.start_network_throttle_kb = network_throttle_kilobytes(task.init_data);
    int rc = task.vm.run_vm(plan_restore(task));
    if (rc) return failed_launch(task, rc);

    report_vm_process_id(task);
    OUTCOME online = wait_until_online(task);
    if (!online.goes_on()) return online;
    write_guest_init_data(task.vm, task.init_data);
    report_web_application(task.vm);
    report_remote_desktop(task.vm);
    write_first_checkpoint(task);
    return go_on();
}
