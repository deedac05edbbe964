#include "driver/throttles.h"

#include <cmath>
#include <cstdio>

#include "job/wrapper_log.h"
#include "driver/outside_numbers.h"
#include "driver/task.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"
#include "xml/app_init_data.h"

// Bytes per second whose kilobytes still fit an int.
const double MOST_BYTES_PER_SECOND = 2147483647.0 * 1024;

int cpu_throttle_percent(double cpu_usage_limit) {
    // Below 1 is raised to 1 as a preference may ask; above 100 there is nothing to cap.
    double limit = checked_number("cpu_usage_limit", cpu_usage_limit, -HUGE_VAL, 100, 0);
    double percent = limit == 0 ? 100.0 : limit;
    if (percent < 1.0) percent = 1.0;
    return static_cast<int>(percent);
}

double network_rate_limit(double max_bytes_sec_up, double max_bytes_sec_down) {
    double rate = max_bytes_sec_up;
    if (max_bytes_sec_down && (rate == 0 || rate > max_bytes_sec_down)) rate = max_bytes_sec_down;
    return rate;
}

int network_throttle_kilobytes(const APP_INIT_DATA& init_data) {
    const GLOBAL_PREFS& prefs = init_data.global_prefs;
    double up = checked_number("max_bytes_sec_up", prefs.max_bytes_sec_up, 0, MOST_BYTES_PER_SECOND, 0);
    double down = checked_number("max_bytes_sec_down", prefs.max_bytes_sec_down, 0, MOST_BYTES_PER_SECOND, 0);
    double rate = network_rate_limit(up, down);
    return rate ? static_cast<int>(rate / 1024) : -1;
}

void apply_throttles(VBOX_BASE& vm, const APP_INIT_DATA& init_data) {
    vm.set_cpu_throttle(cpu_throttle_percent(init_data.global_prefs.cpu_usage_limit));
    int kilobytes = network_throttle_kilobytes(init_data);
    if (kilobytes < 0) return;
    // Up to VirtualBox 4.2.0 the limit is the adapter's speed, which the running VM's session
    // lock keeps from changing: run_vm set it before the start, and a change waits for the next.
    if (!vm.version_newer_than(4, 2, 0)) {
        if (kilobytes != vm.start_network_throttle_kb) {
            wrapper_log("Network throttle for VM changes at its next start. (%dKB)", kilobytes);
        }
        return;
    }
    vm.set_network_throttle(kilobytes);
}

bool send_periodic_trickle(const TASK& task, double& last_trickle_time) {
    double elapsed = task.run.elapsed_time;
    if (elapsed - last_trickle_time < task.options.trickle_period) return false;
    last_trickle_time = elapsed;
    wrapper_log("Status Report: Trickle-Up Event.");
    char text[256];
    snprintf(text, sizeof(text), "<cpu_time>%f</cpu_time>", last_trickle_time);
    int rc = zarvo_send_trickle_up("cpu_time", text);
    if (rc) wrapper_log("Sending Trickle-Up Event failed (%d).", rc);
    return true;
}
