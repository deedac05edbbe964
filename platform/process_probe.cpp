// Signalling and probing single processes.
#include "platform/errors.h"
#include "platform/procs.h"

#include <cerrno>
#include <signal.h>

int kill_process(int pid) {
    return kill(pid, SIGKILL) == 0 ? 0 : E_KILL;
}

bool process_exists(int pid) {
    // EPERM means it is there but belongs to someone else.
    return !(kill(pid, 0) == -1 && errno == ESRCH);
}
