// vmharbor: runs one ZARVO task inside a VirtualBox VM, in the slot
// directory the client started it in.

#include <ctime>

#include "driver/checkpoint_offset.h"
#include "driver/command_line.h"
#include "driver/hypervisor_choice.h"
#include "job/wrapper_log.h"
#include "driver/launch.h"
#include "driver/monitor.h"
#include "driver/startup.h"
#include "driver/task.h"
#include "driver/task_exit.h"
#include "driver/vm_setup.h"
#include "platform/version.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"
#include "xml/app_init_data.h"
#ifdef VMHARBOR_TEST_BUILD
#include "driver/test_build/seams_from_environment.h"
#endif

namespace {

const int STATUS_TIME_LIMIT_USED_UP = 197;

}  // namespace

int main(int argc, char** argv) {
    hook_up_runtime();
#ifdef VMHARBOR_TEST_BUILD
    apply_test_seams_from_environment();
#endif
    wrapper_log("vmharbor (%s): starting", VMHARBOR_VERSION);

    APP_INIT_DATA init_data;
    load_init_data(init_data);

    COMMAND_LINE options = parse_command_line(argc, argv);
    // The controller and its clock live until the process ends, whichever way it ends.
    static SYSTEM_CLOCK clock;
    HYPERVISOR_CHOICE hypervisor = choose_hypervisor(options.hypervisor, options.hypervisor_given);
    static VBOX_BASE* const controller = hypervisor.controller;
    VBOX_BASE& vm = *controller;
    vm.clock = &clock;
    vm.register_only = options.register_only;

    int checkpoint_offset = choose_checkpoint_offset(time(nullptr));
    wrapper_log("Feature: Checkpoint interval offset (%d seconds)", checkpoint_offset);
    if (options.trickle_period > 0) {
        wrapper_log("Feature: Enabling trickle-ups (Interval: %f)", options.trickle_period);
    }

    // Each phase goes on, or ends the task through carry_out.
    TASK task(vm, init_data, options, checkpoint_offset);
    carry_out(task, run_startup_checks(vm, init_data));
    carry_out(task, read_job_description(vm));
    carry_out(task, choose_acceleration(hypervisor));
    wrapper_log("Detected: Minimum checkpoint interval (%f seconds)", vm.minimum_checkpoint_interval);

    prepare_shared_directory(vm);
    assign_vm_names(vm, init_data, options, zarvo_standalone());
    size_vm(vm, init_data, options);
    restore_run_state(task);
    // Nothing is left to do, and nothing is touched.
    if (time_limit_used_up(task)) return STATUS_TIME_LIMIT_USED_UP;

    carry_out(task, launch_vm(task));
    carry_out(task, run_monitoring_loop(task));
}
