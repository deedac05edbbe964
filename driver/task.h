// Everything one process of a task works with, from the start-up checks to
// the end of the monitoring loop.
#pragma once

#include "driver/command_line.h"
#include "driver/run_state.h"

#include "vm/vbox_vm.h"

struct APP_INIT_DATA;

// The delay of every temporary exit that does not come with its own.
constexpr int DEFAULT_TEMPORARY_EXIT_DELAY = 86400;

struct TASK {
    VBOX_BASE& vm;             // the one VM controller; lives until the process ends
    CLOCK& clock;              // the controller's clock, which every wait of the task goes by
    APP_INIT_DATA& init_data;  // the driver's copy of the client's init data
    COMMAND_LINE options;
    double checkpoint_offset;  // delays the first checkpoint of this process
    RUN_STATE run;

    TASK(VBOX_BASE& controller, APP_INIT_DATA& aid, const COMMAND_LINE& command_line, double offset)
        : vm(controller),
          clock(*controller.clock),
          init_data(aid),
          options(command_line),
          checkpoint_offset(offset) {}
};
