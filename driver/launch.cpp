#include "driver/launch.h"

#include "driver/guest_init_data.h"
#include "job/wrapper_log.h"
#include "driver/launch_failure.h"
#include "driver/monitor_exits.h"
#include "driver/task.h"
#include "driver/throttles.h"
#include "platform/procs.h"
#include "runtime/zarvo_api.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"

namespace {

const double DEFAULT_ONLINE_TIMEOUT = 300;
double online_timeout = DEFAULT_ONLINE_TIMEOUT;

void report_vm_process_id(TASK& task) {
    wrapper_log("Reporting VM Process ID to ZARVO.");
    const RUN_STATE& run = task.run;
    zarvo_send_status_ex(run.current_cpu_time, run.last_checkpoint_cpu_time, run.fraction_done,
                         task.vm.vm_process_id, run.bytes_sent, run.bytes_received);
}

// A VM restoring a saved state already counts as online, but is not usable
// until the restore is over. A VM that crashed while starting, or whose
// process has ended, will not come online: it ends as a VM that stopped.
OUTCOME wait_until_online(TASK& task) {
    VBOX_BASE& vm = task.vm;
    double deadline = wall_time() + online_timeout_seconds();
    do {
        vm.poll_state(false);
        if (vm.online && !vm.restoring) break;
        if (!vm.online && (vm.crashed || vm_process_gone(vm))) {
            vm.poll_state(true);
            return end_on_vm_stopped(task);
        }
        zarvo_sleep(1);
    } while (wall_time() <= deadline);
    vm.set_low_priority();
    vm.poll_state(true);
    if (vm.online || wall_time() < deadline) return go_on();

    wrapper_log("NOTE: VM failed to enter an online state within the timeout period.");
    wrapper_log("  This might be a temporary problem and so this job will be rescheduled for another time.");
    // Its process runs although VirtualBox never said so: it is powered off all the same, or it
    // would be left running after the task has gone.
    if (!vm_process_gone(vm) && vm.vm_process_id > 0) vm.online = true;
    OUTCOME out = temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY,
                                 "VM Hypervisor failed to enter an online state in a timely fashion.", false);
    out.then(END_STEP::NORMAL_PRIORITY).then(END_STEP::POWER_OFF).then(END_STEP::REPORT_FULL_LOGS);
    return out;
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

void set_online_timeout_for_testing(double seconds) { online_timeout = seconds > 0 ? seconds : DEFAULT_ONLINE_TIMEOUT; }

OUTCOME launch_vm(TASK& task) {
    task.vm.start_network_throttle_kb = network_throttle_kilobytes(task.init_data);
    // A process whose checkpoint recorded CPU time resumes from the snapshot; so does one
    // whose checkpoint file was lost, when the VM has a snapshot to resume from.
    bool restore = task.run.current_cpu_time > 0;
    if (!restore && task.run.checkpoint_lost) restore = task.vm.has_current_snapshot();
    int rc = task.vm.run_vm(restore);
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
