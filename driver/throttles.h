// Keeping the VM within the volunteer's limits, and the periodic trickle.
#pragma once

class VBOX_BASE;
struct APP_INIT_DATA;
struct TASK;

// The CPU cap in percent for a preference in percent: 0 means no cap (100),
// anything below 1 is raised to 1.
int cpu_throttle_percent(double cpu_usage_limit);
// The smaller of the two non-zero byte rates, 0 when neither is set.
double network_rate_limit(double max_bytes_sec_up, double max_bytes_sec_down);

// The network limit in KB/s the preferences ask for, -1 for none.
int network_throttle_kilobytes(const APP_INIT_DATA& init_data);

// Sets the running VM's CPU cap and, when a rate is given, its network limit (on VirtualBox
// 4.2.0 and older the network limit is left to the next start).
void apply_throttles(VBOX_BASE& vm, const APP_INIT_DATA& init_data);

// With --trickle, reports the elapsed time to the project once per period.
// `last_trickle_time` is the elapsed time of the last such trickle. True when
// one was due (and written, or its failure logged).
bool send_periodic_trickle(const TASK& task, double& last_trickle_time);
