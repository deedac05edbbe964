#include "driver/task_exit.h"

#include "job/wrapper_log.h"
#include "runtime/zarvo_api.h"

void exit_temporarily(int delay, const char* reason, bool notice) {
    zarvo_request_temporary_exit(delay, reason, notice);
    wrapper_log("ERROR: Cannot record the temporary exit request; exiting anyway.");
    zarvo_exit(0);
}
