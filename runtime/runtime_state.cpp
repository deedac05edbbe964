// The runtime's process-wide variables and their start values.

#include "runtime/runtime_state.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "xml/app_init_data.h"

// Holds the state that the worker, the timer thread and the start-up code share, and gives it its
// start values. Other code reaches the init data and the slot lock through accessors, and the
// upload results through two functions that take their own mutex. A static object at the end of
// the definitions runs reset_runtime_state before main, so the start values live in that one
// function.
RUNTIME_STATE runtime_state;
CLIENT_STATUS zarvo_client_status;
// take_slot_lock sleeps this long between its two attempts. reset_runtime_state does not restore
// it.
double lock_retry_wait_seconds = 35;

namespace {

// zarvo_read_init_data clears and refills this record; reset_runtime_state leaves it and the slot
// lock as they are.
APP_INIT_DATA init_data_record;
SLOT_LOCK slot_lock_record;

// Never destroyed: the timer thread may still append to it while exit() runs the destructors.
std::mutex* const upload_status_lock = new std::mutex;
std::list<UPLOAD_STATUS>* const upload_statuses = new std::list<UPLOAD_STATUS>;

}  // namespace

APP_INIT_DATA& runtime_init_data() { return init_data_record; }
SLOT_LOCK& runtime_slot_lock() { return slot_lock_record; }

void add_upload_status(const std::string& name, int status) {
    std::lock_guard<std::mutex> hold(*upload_status_lock);
    upload_statuses->push_back(UPLOAD_STATUS{name, status});
}

bool find_upload_status(const std::string& name, int& status) {
    std::lock_guard<std::mutex> hold(*upload_status_lock);
    for (const UPLOAD_STATUS& entry : *upload_statuses) {
        if (entry.name == name) {
            status = entry.status;
            return true;
        }
    }
    return false;
}

void reset_runtime_state() {
    RUNTIME_STATE& rt = runtime_state;
    rt.options = RUNTIME_OPTIONS{};
    rt.standalone = false;
    rt.shm = nullptr;
    rt.timer_ticks = 0;
    rt.running_ticks = 0;
    rt.heartbeat_deadline = 0;
    rt.client_pid = 0;
    rt.fraction_done_start = 0;
    rt.fraction_done_end = 1;
    rt.initial_cpu_time = 0;
    rt.last_cpu_time = 0;
    rt.checkpoint_cpu_time = 0;
    rt.usage_user_seconds = 0;
    rt.usage_system_seconds = 0;
    rt.fraction_done = -1;
    rt.checkpoint_countdown = 0;
    rt.checkpoint_due = false;
    rt.min_checkpoint_interval = 0;
    rt.critical_depth = 0;
    rt.suspend_pending = false;
    rt.bytes_sent = 0;
    rt.bytes_received = 0;
    rt.want_network = 0;
    rt.network_available = 1;
    rt.have_trickle_down = true;
    rt.have_new_trickle_up = false;
    rt.have_new_upload_file = false;
    rt.watch_trickle_down = false;
    rt.timer_hook = nullptr;
    rt.web_graphics_url.text[0] = 0;
    rt.web_graphics_url.pending = false;
    rt.remote_desktop_addr.text[0] = 0;
    rt.remote_desktop_addr.pending = false;
    rt.finishing = false;
    rt.timer_quiet = false;
    rt.requested_exit_status = 0;
    rt.exit_requested = false;
    zarvo_client_status = CLIENT_STATUS();
    std::lock_guard<std::mutex> hold(*upload_status_lock);
    upload_statuses->clear();
}

namespace {
// The variables that do not start as zero get their start values before main.
struct START_VALUES {
    START_VALUES() { reset_runtime_state(); }
} start_values;
}  // namespace

char* zarvo_time_prefix(char* buf, int size) {
    if (size <= 0) return buf;
    const char* failure = nullptr;
    char clock[64];
    time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1)) {
        failure = "time() failed";
    } else if (!localtime_r(&now, &local)) {
        failure = "localtime() failed";
    } else if (!strftime(clock, sizeof(clock), "%H:%M:%S", &local)) {
        failure = "strftime() failed";
    } else if (snprintf(buf, size, "%s (%d):", clock, static_cast<int>(getpid())) < 0) {
        failure = "sprintf() failed";
    }
    if (failure) snprintf(buf, size, "%s", failure);
    return buf;
}

void runtime_message(const char* format, ...) {
    char prefix[256];
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fprintf(stderr, "%s %s", zarvo_time_prefix(prefix, sizeof(prefix)), text);
}
