// Start-up: the slot's lock file, the init data, the client's message segment, the timer
// thread and the worker's alarm.

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/procs.h"
#include "platform/shmem.h"
#include "runtime/runtime_state.h"
#include "xml/app_init_data.h"

namespace {

constexpr int LOCK_GIVE_UP_DELAY = 600;  // seconds before the client may try again
constexpr int INIT_DATA_RETRY_DELAY = 600;
constexpr int SEGMENT_RETRY_DELAY = 600;

// A second process of the same task may still be ending: wait once, then give up for now.
void take_slot_lock() {
    SLOT_LOCK& lock = runtime_slot_lock();
    int rc = lock.lock(LOCK_FILE_NAME);
    if (!rc) return;
    runtime_message("Can't acquire lockfile (%d) - waiting %ds\n", rc, 35);
    zarvo_sleep(lock_retry_wait_seconds);
    rc = lock.lock(LOCK_FILE_NAME);
    if (!rc) return;
    runtime_message("Can't acquire lockfile (%d) - exiting\n", rc);
    // Returns only when its file cannot be written; start-up then goes on without the lock.
    zarvo_request_temporary_exit(LOCK_GIVE_UP_DELAY, "Waiting to acquire lock", false);
}

// The client's init data names its message segment. One that cannot be attached is no reason
// to run standalone: the task would ignore the client's requests, report nothing and show the
// VM's window on the volunteer's desktop. It is restarted later, as for init data that cannot
// be read.
void attach_client_segment() {
    void* address = nullptr;
    int key = runtime_init_data().shm_key;
    int rc = key == -1 ? attach_mapped_file(MMAP_FILE_NAME, &address) : attach_shmem(key, &address);
    if (rc) {
        runtime_message(
            "Can't set up shared mem: %d; not running standalone, the task will be restarted later.\n", rc);
        runtime_state.shm = nullptr;
        zarvo_request_temporary_exit(SEGMENT_RETRY_DELAY,
                                     "Shared memory with the client could not be set up.", false);
        runtime_state.standalone = true;  // only when the request itself could not be written
        return;
    }
    runtime_state.shm = static_cast<CLIENT_SHM*>(address);
}

int install_worker_alarm() {
    struct sigaction action = {};
    action.sa_handler = worker_alarm_handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    int rc = sigaction(SIGALRM, &action, nullptr);
    if (rc) {
        perror("zarvo start_timer_thread() sigaction");
        return rc;
    }
    struct itimerval every_tick = {};
    every_tick.it_value.tv_usec = 100000;
    every_tick.it_interval.tv_usec = 100000;
    rc = setitimer(ITIMER_REAL, &every_tick, nullptr);
    if (rc) {
        perror("zarvo start_timer_thread() setitimer");
        return rc;
    }
    return 0;
}

}  // namespace

int checkpoint_interval() {
    // A period that is no number or too large for an int is taken as none or as the largest.
    double period = runtime_init_data().checkpoint_period;
    int interval = !(period > 0) ? 0 : period >= 2147483647.0 ? 2147483647 : static_cast<int>(period);
    if (runtime_state.min_checkpoint_interval > interval) {
        interval = runtime_state.min_checkpoint_interval;
    }
    return interval ? interval : DEFAULT_CHECKPOINT_INTERVAL;
}

void publish_init_data_values() {
    const APP_INIT_DATA& data = runtime_init_data();
    runtime_state.client_pid = data.client_pid;
    runtime_state.fraction_done_start = data.fraction_done_start;
    runtime_state.fraction_done_end = data.fraction_done_end;
}

int start_timer_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, TIMER_THREAD_STACK_SIZE);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, timer_thread_main, nullptr);
    pthread_attr_destroy(&attributes);
    if (rc) {
        runtime_message("start_timer_thread(): pthread_create(): %d", rc);
        return rc;
    }
    pthread_detach(thread);
    return 0;
}

int zarvo_start_runtime(const RUNTIME_OPTIONS& options) {
    RUNTIME_STATE& rt = runtime_state;
    rt.options = options;
    if (!zarvo_diagnostics_set_up()) {
        int rc = zarvo_init_diagnostics(DIAG_DEFAULTS);
        if (rc) return rc;
    }
    zarvo_client_status.no_heartbeat = 0;
    zarvo_client_status.suspended = 0;
    zarvo_client_status.quit_request = 0;
    zarvo_client_status.abort_request = 0;

    if (rt.options.owns_slot) take_slot_lock();

    int init_data_rc = zarvo_read_init_data();
    if (init_data_rc && zarvo_path_exists(INIT_DATA_FILE_NAME)) {
        // The client started this task: run without it, the task would ignore its requests and
        // show the VM's window on the volunteer's desktop.
        runtime_message(
            "Init data file is there but cannot be read (%d); not running standalone, "
            "the task will be restarted later.\n",
            init_data_rc);
        zarvo_request_temporary_exit(INIT_DATA_RETRY_DELAY, "Init data file could not be read.", false);
        rt.standalone = true;  // only when the request itself could not be written
    } else if (init_data_rc) {
        rt.standalone = true;
    } else if (rt.standalone) {
        runtime_message("Standalone mode, so not using shared memory.\n");
    } else {
        attach_client_segment();
    }

    const APP_INIT_DATA& data = runtime_init_data();
    rt.initial_cpu_time = data.wu_cpu_time;
    rt.fraction_done = -1;
    rt.checkpoint_countdown = checkpoint_interval();
    rt.last_cpu_time = data.wu_cpu_time;
    rt.checkpoint_cpu_time = data.wu_cpu_time;
    if (rt.standalone) rt.options.watch_heartbeat = 0;
    rt.heartbeat_deadline = rt.timer_ticks + HEARTBEAT_TIMEOUT_TICKS;

    int rc = start_timer_thread();
    if (rc) return rc;
    return install_worker_alarm();
}

int zarvo_start_runtime_defaults() {
    if (!zarvo_diagnostics_set_up()) {
        int rc = zarvo_init_diagnostics(DIAG_DEFAULTS);
        if (rc) return rc;
    }
    RUNTIME_OPTIONS defaults = {};
    defaults.owns_slot = 1;
    defaults.watch_heartbeat = 1;
    defaults.obey_process_control = 1;
    defaults.report_status = 1;
    defaults.act_on_requests = 1;
    return zarvo_start_runtime(defaults);
}

int zarvo_read_init_data() {
    APP_INIT_DATA& data = runtime_init_data();
    free(data.project_preferences);
    data.project_preferences = nullptr;
    data.clear();
    // Stands only when the file has no start tag; the parser clears it otherwise.
    data.checkpoint_period = DEFAULT_CHECKPOINT_INTERVAL;
    int rc;
    if (!zarvo_path_exists(INIT_DATA_FILE_NAME)) {
        runtime_message("Can't open init data file - running in standalone mode\n");
        rc = E_FOPEN;
    } else {
        FILE* f = zarvo_open_regular_file(INIT_DATA_FILE_NAME);
        rc = f ? parse_init_data_file(f, data) : E_FOPEN;
        if (f) fclose(f);
        if (rc) runtime_message("Can't parse init data file (%d)\n", rc);
    }
    publish_init_data_values();
    return rc;
}

int zarvo_copy_init_data(APP_INIT_DATA& out) {
    out = runtime_init_data();
    return 0;
}

int zarvo_copy_init_data(APP_INIT_DATA* out) { return zarvo_copy_init_data(*out); }

bool zarvo_standalone() { return runtime_state.standalone; }
