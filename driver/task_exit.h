// Carrying out the end of a task: the one place where the process ends once
// the VM is up to be watched.
#pragma once

#include "driver/outcome.h"

struct TASK;

// Does the outcome's steps in order, then finishes the task or asks the
// client to restart it later. Returns at once for an outcome that goes on.
void carry_out(TASK& task, const OUTCOME& outcome);
