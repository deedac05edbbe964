// The client's process-control requests, critical sections, and the worker's alarm handler
// that samples CPU usage, carries out requested exits and holds a suspended worker still.

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "platform/procs.h"
#include "runtime/runtime_state.h"

namespace {

void suspend_descendants_if_managed() {
    if (runtime_state.options.manage_descendants) suspend_or_resume_descendants(false);
}

// Holds the worker while the client keeps the task suspended.
void sleep_while_suspended() {
    while (zarvo_client_status.suspended) sleep(1);
}

}  // namespace

bool handle_client_request_locked(const char* msg) {
    RUNTIME_STATE& rt = runtime_state;
    CLIENT_STATUS& status = zarvo_client_status;
    bool acting = rt.options.act_on_requests;
    if (strstr(msg, "<suspend/>")) {
        if (!acting) {
            status.suspended = 1;
        } else if (rt.critical_depth > 0) {
            rt.suspend_pending = true;
        } else {
            status.suspended = 1;
            rt.suspend_pending = false;
            suspend_descendants_if_managed();
        }
    }
    if (strstr(msg, "<resume/>")) {
        if (acting) {
            if (status.suspended) {
                if (rt.options.manage_descendants) suspend_or_resume_descendants(true);
            } else if (rt.suspend_pending) {
                rt.suspend_pending = false;
            }
        }
        status.suspended = 0;
    }
    // A quit or abort seen earlier inside a critical section is carried out now.
    if (status.quit_request || strstr(msg, "<quit/>")) {
        status.quit_request = 1;
        if (rt.critical_depth == 0 && acting) {
            request_exit(0);
            return false;
        }
    }
    if (status.abort_request || strstr(msg, "<abort/>")) {
        status.abort_request = 1;
        if (rt.critical_depth == 0 && acting) {
            request_exit(194);
            return false;
        }
    }
    if (strstr(msg, "<reread_app_info/>")) status.reread_app_info = 1;
    if (strstr(msg, "<network_available/>")) rt.network_available = 1;
    return true;
}

void handle_client_request(const char* msg) {
    std::lock_guard<std::mutex> hold(runtime_state.request_lock);
    handle_client_request_locked(msg);
}

int zarvo_read_client_status(CLIENT_STATUS& out) {
    out = zarvo_client_status;
    return 0;
}

void zarvo_enter_critical() { runtime_state.critical_depth = runtime_state.critical_depth + 1; }

void zarvo_leave_critical() {
    RUNTIME_STATE& rt = runtime_state;
    if (rt.critical_depth > 0) rt.critical_depth = rt.critical_depth - 1;
    if (rt.critical_depth > 0 || !rt.options.act_on_requests) return;
    if (zarvo_client_status.no_heartbeat || zarvo_client_status.quit_request) zarvo_exit(0);
    if (zarvo_client_status.abort_request) zarvo_exit(194);
    rt.request_lock.lock();
    if (rt.suspend_pending) {
        rt.suspend_pending = false;
        zarvo_client_status.suspended = 1;
        rt.request_lock.unlock();
        suspend_descendants_if_managed();
        sleep_while_suspended();
    } else {
        rt.request_lock.unlock();
    }
}

double zarvo_elapsed_seconds() { return runtime_state.running_ticks * 0.1; }

void zarvo_set_timer_hook(void (*hook)()) { runtime_state.timer_hook = hook; }

void worker_alarm_handler(int) {
    RUNTIME_STATE& rt = runtime_state;
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        rt.usage_user_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1000000.0;
        rt.usage_system_seconds = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1000000.0;
    }
    if (rt.exit_requested.load(std::memory_order_acquire)) {
        zarvo_exit(rt.requested_exit_status.load(std::memory_order_relaxed));
    }
    if (rt.options.act_on_requests) {
        while (zarvo_client_status.suspended && rt.critical_depth == 0) sleep(1);
    }
}
