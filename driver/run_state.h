// The job driver's counters, shared by the launch and the monitoring loop.
#pragma once

#include "driver/vbox_checkpoint.h"

struct RUN_STATE {
    double elapsed_time = 0;       // seconds the job has run, over all processes
    double current_cpu_time = 0;   // CPU seconds reported to the client
    double starting_cpu_time = 0;  // CPU seconds of earlier processes
    double last_checkpoint_cpu_time = 0;
    double last_checkpoint_elapsed_time = 0;
    double fraction_done = 0;  // last fraction done sent
    double bytes_sent = 0;     // network byte totals last seen
    double bytes_received = 0;
    VBOX_CHECKPOINT checkpoint;    // what "vbox_checkpoint.xml" records
    bool checkpoint_lost = false;  // the file of an earlier process was missing or damaged

    // Continues the counters from a checkpoint of an earlier process.
    void resume_from(const VBOX_CHECKPOINT& saved) {
        checkpoint = saved;
        elapsed_time = saved.elapsed_time;
        last_checkpoint_elapsed_time = saved.elapsed_time;
        current_cpu_time = saved.cpu_time;
        starting_cpu_time = saved.cpu_time;
        last_checkpoint_cpu_time = saved.cpu_time;
        fraction_done = saved.fraction_done;
    }
};
