// Watching the running VM once a second until the task ends. A pass returns
// what happens next; the loop ends with the first pass that ends the task.
#pragma once

#include "driver/outcome.h"
#include "driver/trickle_turns.h"

class CLOCK;
struct TASK;

const double BYTE_POLL_PASSES = 600;  // passes between readings of the byte counters

// What the loop keeps from one pass to the next.
struct LOOP_STATE {
    int pass_count = 0;
    double pass_start = 0;
    double last_status_report = 0;
    double byte_poll_countdown = BYTE_POLL_PASSES;
    bool status_pending = false;  // new byte totals still to be sent
    double last_trickle_time = 0;
    TRICKLE_TURN trickles;
};

// One pass: the VM's state, the ways out, the pass's work, then the pause to
// the end of its second.
OUTCOME monitoring_pass(TASK& task, LOOP_STATE& loop);

// Passes until one ends the task; that pass's outcome.
OUTCOME run_monitoring_loop(TASK& task);

// Pacing: a pass that took `pass_duration` seconds so far sleeps for what
// is left of its second; a negative or an over-long pass (a clock jump, a
// host that slept) sleeps one second.
double pass_sleep_time(double pass_duration);
// The elapsed time a pass adds: its real length, sleep included, or one
// second when that length is negative or over 60 seconds.
double pass_length_counted(double pass_length);
// Sleeps out the pass that began at `pass_start` (on `clock`) and returns the
// elapsed time it adds.
double end_pass(CLOCK& clock, double pass_start);
