#include "driver/throttles.h"

#include <cstdio>

#include "driver/job/wrapper_log.h"
#include "driver/task.h"
#include "runtime/zarvo_api.h"
#include "vm/vbox_vm.h"
#include "xml/app_init_data.h"

int cpu_throttle_percent(double cpu_usage_limit) {
    double percent = cpu_usage_limit == 0 ? 100.0 : cpu_usage_limit;
    if (percent < 1.0) percent = 1.0;
    return static_cast<int>(percent);
}

double network_rate_limit(double max_bytes_sec_up, double max_bytes_sec_down) {
    double rate = max_bytes_sec_up;
    if (max_bytes_sec_down && (rate == 0 || rate > max_bytes_sec_down)) rate = max_bytes_sec_down;
    return rate;
}

void apply_throttles(VBOX_BASE& vm, const APP_INIT_DATA& init_data) {
    const GLOBAL_PREFS& prefs = init_data.global_prefs;
    vm.set_cpu_throttle(cpu_throttle_percent(prefs.cpu_usage_limit));
    double rate = network_rate_limit(prefs.max_bytes_sec_up, prefs.max_bytes_sec_down);
    if (rate) vm.set_network_throttle(static_cast<int>(rate / 1024));
}

void send_periodic_trickle(const TASK& task, double& last_trickle_time) {
    double elapsed = task.run.elapsed_time;
    if (elapsed - last_trickle_time < task.options.trickle_period) return;
    last_trickle_time = elapsed;
    wrapper_log("Status Report: Trickle-Up Event.");
    char text[256];
    snprintf(text, sizeof(text), "<cpu_time>%f</cpu_time>", last_trickle_time);
    int rc = zarvo_send_trickle_up("cpu_time", text);
    if (rc) wrapper_log("Sending Trickle-Up Event failed (%d).", rc);
}
