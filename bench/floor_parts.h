// The parts of a floor, each measured alone: what the runtime's two 0.1 s clocks cost a second in a
// process that does nothing else. With the QMP round trip measured alone (measure_qmp_floor), it
// shows how much of a floor is the clocks, which the design fixes for every controller.
#pragma once

#include "bench/popen_baseline.h"

// A forked process keeps the two clocks for `seconds` and measures itself; one "call" is one
// second (own_seconds_per_call: CPU per second).
BASELINE_RESULT measure_runtime_clocks(int seconds);
