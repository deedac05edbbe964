#include "driver/monitor.h"

#include <cstdio>

#include "job/wrapper_log.h"
#include "driver/monitor_exits.h"
#include "driver/outside_numbers.h"
#include "driver/shared_exchange.h"
#include "driver/task.h"
#include "driver/throttles.h"
#include "driver/trickle_turns.h"
#include "platform/procs.h"
#include "runtime/client_status.h"
#include "runtime/zarvo_api.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

namespace {

const double STATUS_REPORT_INTERVAL = 6000;  // elapsed seconds between status report blocks

CLIENT_STATUS& client() { return zarvo_client_status; }

// A VM that another program holds the session of cannot be steered; any
// other failure is tried again on the next pass.
OUTCOME keep_vm_paused(TASK& task) {
    if (task.vm.vm_suspended) return go_on();
    if (task.vm.pause_vm() == CODE_SESSION_LOCKED) {
        return exit_unmanageable(task, "ERROR: VM task failed to pause, rescheduling task for a later time.");
    }
    return go_on();
}

OUTCOME resume_vm_if_paused(TASK& task) {
    if (!task.vm.vm_suspended) return go_on();
    if (task.vm.resume_vm() == CODE_SESSION_LOCKED) {
        return exit_unmanageable(task,
                                 "ERROR: VM task failed to resume, rescheduling task for a later time.");
    }
    return go_on();
}

void measure_and_exchange_files(TASK& task) {
    task.run.current_cpu_time = task.vm.measure_vm_cpu_time() + task.run.starting_cpu_time;
    process_intermediate_uploads(task.vm);
}

// Guest trickles go first; a periodic one waits for a turn no guest trickle wants.
void send_trickles(TASK& task, LOOP_STATE& loop) {
    bool free_turn = trickle_turn_free(loop.trickles);
    exchange_guest_trickles(task.vm, loop.trickles, free_turn, loop.pass_count % 10 == 0);
    if (!(task.options.trickle_period > 0) || !free_turn || loop.trickles.guest_waiting) return;
    if (send_periodic_trickle(task, loop.last_trickle_time)) trickle_written(loop.trickles);
}

void update_fraction_done(TASK& task) {
    RUN_STATE& run = task.run;
    if (task.vm.job_duration) {
        run.fraction_done = run.elapsed_time / task.vm.job_duration;
    } else if (!task.vm.fraction_done_filename.empty()) {
        read_fraction_done_file(task.vm, run.fraction_done);
    }
    if (run.fraction_done > 1) run.fraction_done = 1;
}

void log_status_report(TASK& task, LOOP_STATE& loop) {
    const RUN_STATE& run = task.run;
    if (run.elapsed_time - loop.last_status_report < STATUS_REPORT_INTERVAL) return;
    loop.last_status_report = run.elapsed_time;
    if (task.vm.job_duration) wrapper_log("Status Report: Job Duration: '%f'", task.vm.job_duration);
    if (run.elapsed_time) wrapper_log("Status Report: Elapsed Time: '%f'", run.elapsed_time);
    wrapper_log("Status Report: CPU Time: '%f'", run.current_cpu_time);
    if (task.init_data.global_prefs.daily_xfer_limit_mb) {
        wrapper_log("Status Report: Network Bytes Sent (Total): '%f'", run.bytes_sent);
        wrapper_log("Status Report: Network Bytes Received (Total): '%f'", run.bytes_received);
    }
    task.vm.report_hypervisor_status();
}

// Needs both the client's checkpoint period and the job's own minimum
// interval; the random offset delays only the first checkpoint of a process.
OUTCOME checkpoint_if_due(TASK& task) {
    RUN_STATE& run = task.run;
    if (!zarvo_checkpoint_due()) return go_on();
    if (run.elapsed_time <
        task.vm.minimum_checkpoint_interval + run.last_checkpoint_elapsed_time + task.checkpoint_offset) {
        return go_on();
    }
    task.checkpoint_offset = 0;
    int rc = take_checkpoint(task);
    if (rc == CHECKPOINT_NOT_NOW) return go_on();  // tried again at the next pass
    if (rc) {
        char line[256];
        snprintf(line, sizeof(line),
                 "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)", rc);
        // A VM process that died under the snapshot is counted as any other death of it, so that
        // a VM that dies there every time is given up.
        if (vm_process_gone(task.vm)) {
            task.vm.poll_state(false);
            if (task.vm.crashed && !task.vm.stuck) {
                wrapper_log("%s", line);
                return exit_on_vm_process_death(task);
            }
        }
        return exit_unmanageable(task, line);
    }
    run.last_checkpoint_elapsed_time = run.elapsed_time;
    run.last_checkpoint_cpu_time = run.current_cpu_time;
    return go_on();
}

void apply_changed_preferences(TASK& task) {
    if (!client().reread_app_info) return;
    client().reread_app_info = 0;
    wrapper_log("Preference change detected");
    zarvo_read_init_data();
    zarvo_copy_init_data(task.init_data);
    apply_throttles(task.vm, task.init_data);
    double period = checked_number("checkpoint_period", task.init_data.checkpoint_period, 0, 2147483647, 0);
    wrapper_log("Checkpoint Interval is now %d seconds.", static_cast<int>(period));
}

bool time_limit_reached(const TASK& task) {
    return task.vm.job_duration && task.run.elapsed_time > task.vm.job_duration;
}

// A full status channel is retried on the next pass.
void send_pending_status(TASK& task, LOOP_STATE& loop) {
    if (!loop.status_pending) return;
    const RUN_STATE& run = task.run;
    if (zarvo_send_status_ex(run.current_cpu_time, run.last_checkpoint_cpu_time, run.fraction_done,
                             task.vm.vm_process_id, run.bytes_sent, run.bytes_received) == 0) {
        loop.status_pending = false;
    }
}

// A pass while the client lets the task run.
OUTCOME run_active_pass(TASK& task, LOOP_STATE& loop) {
    OUTCOME resumed = resume_vm_if_paused(task);
    if (!resumed.goes_on()) return resumed;
    if (loop.pass_count % 10 == 0) measure_and_exchange_files(task);
    update_fraction_done(task);
    // The pass's own status fills the channel until the client reads it, a second later, so
    // new byte totals ride on it; sent separately after it they would never get through.
    if (loop.status_pending) {
        send_pending_status(task, loop);
    } else {
        zarvo_send_status(task.run.current_cpu_time, task.run.last_checkpoint_cpu_time,
                          task.run.fraction_done);
    }
    log_status_report(task, loop);
    OUTCOME checkpointed = checkpoint_if_due(task);
    if (!checkpointed.goes_on()) return checkpointed;
    send_trickles(task, loop);
    apply_changed_preferences(task);
    if (time_limit_reached(task)) return finish_on_time_limit(task);
    return go_on();
}

void follow_network_suspension(TASK& task) {
    if (!task.vm.enable_network) return;
    bool suspended = client().network_suspended;
    if (suspended && !task.vm.vm_network_suspended) task.vm.set_network_enabled(false);
    if (!suspended && task.vm.vm_network_suspended) task.vm.set_network_enabled(true);
}

void poll_byte_counters(TASK& task, LOOP_STATE& loop) {
    if (!task.init_data.global_prefs.daily_xfer_limit_mb || !task.vm.enable_network || task.vm.vm_suspended) {
        return;
    }
    loop.byte_poll_countdown -= 1;
    if (loop.byte_poll_countdown > 0) return;
    loop.byte_poll_countdown = BYTE_POLL_PASSES;
    double bytes = 0;
    if (task.vm.query_bytes_sent(bytes) == 0 && bytes != task.run.bytes_sent) {
        task.run.bytes_sent = bytes;
        loop.status_pending = true;
    }
    bytes = 0;
    if (task.vm.query_bytes_received(bytes) == 0 && bytes != task.run.bytes_received) {
        task.run.bytes_received = bytes;
        loop.status_pending = true;
    }
}

bool pass_length_plausible(double pass_length) { return pass_length >= 0 && pass_length <= 60; }

void pace_pass(TASK& task, LOOP_STATE& loop) {
    double counted = end_pass(task.clock, loop.pass_start);
    if (!client().suspended && !task.vm.vm_suspended) task.run.elapsed_time += counted;
}

// The ways out, in the order in which they win over each other.
OUTCOME way_out(TASK& task) {
    VBOX_BASE& vm = task.vm;
    if (client().quit_request || client().no_heartbeat) return exit_on_quit(task);
    if (client().abort_request) return finish_on_abort(task);
    if (completion_file_present(vm)) return finish_on_completion(task);
    if (temporary_exit_file_present(vm)) return exit_on_temporary_exit_file(task);
    if (!vm.online) return end_on_vm_stopped(task);
    if (vm.log_shows_guest_out_of_memory()) return finish_on_guest_out_of_memory(task);
    return go_on();
}

}  // namespace

double pass_sleep_time(double pass_duration) {
    if (!pass_length_plausible(pass_duration)) return 1;
    return 1 - pass_duration;
}

double pass_length_counted(double pass_length) {
    return pass_length_plausible(pass_length) ? pass_length : 1;
}

double end_pass(CLOCK& clock, double pass_start) {
    double sleep_time = pass_sleep_time(clock.now() - pass_start);
    // A sleep may end a little early; a pass must not, or elapsed time runs ahead of the clock.
    if (sleep_time > 0) {
        double deadline = clock.now() + sleep_time;
        for (double left = sleep_time; left > 0; left = deadline - clock.now()) clock.sleep(left);
    }
    return pass_length_counted(clock.now() - pass_start);
}

OUTCOME monitoring_pass(TASK& task, LOOP_STATE& loop) {
    VBOX_BASE& vm = task.vm;
    loop.pass_start = task.clock.now();
    loop.pass_count += 1;
    vm.poll_state(true);
    if (vm.enable_graphics_support) {
        zarvo_write_graphics_status(task.run.current_cpu_time, task.run.elapsed_time, task.run.fraction_done);
    }
    OUTCOME out = way_out(task);
    if (!out.goes_on()) return out;

    out = client().suspended ? keep_vm_paused(task) : run_active_pass(task, loop);
    if (!out.goes_on()) return out;
    follow_network_suspension(task);
    poll_byte_counters(task, loop);
    send_pending_status(task, loop);
    pace_pass(task, loop);
    return go_on();
}

OUTCOME run_monitoring_loop(TASK& task) {
    LOOP_STATE loop;
    client().reread_app_info = 1;  // the first running pass applies the preferences
    for (;;) {
        OUTCOME out = monitoring_pass(task, loop);
        if (!out.goes_on()) return out;
    }
}
