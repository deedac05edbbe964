// The least a pass can cost under the QEMU controller: one QMP state query (query-status) on a
// kept connection, once a second, in a process that also keeps the runtime's two 0.1 s clocks,
// against a QEMU started for it that runs nothing. Without the clocks: the round trip alone.
#pragma once

#include "bench/popen_baseline.h"

BASELINE_RESULT measure_qmp_floor(int calls, bool with_runtime_clocks = true);
