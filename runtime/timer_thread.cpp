// The timer thread: every 0.1 s it reads the client's channels; every tenth tick it runs the
// checkpoint clock, the client-dead test, the runtime's own messages and the timer hook.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/procs.h"
#include "runtime/runtime_state.h"
#include "xml/xml_text.h"

namespace {

// Reads the number that follows `tag` in `msg`; a malformed or infinite value changes nothing.
void read_byte_count(const char* msg, const char* tag, SHARED_WORD<double>& field) {
    const char* p = strstr(msg, tag);
    if (!p) return;
    const char* number = p + strlen(tag);
    char* end = nullptr;
    errno = 0;
    double value = strtod(number, &end);
    // Text without digits would read as 0: treat it as malformed too.
    if (errno == 0 && end != number && std::isfinite(value)) field = value;
}

void read_trickle_down_channel() {
    char msg[SHM_CHANNEL_SIZE];
    if (!get_msg(runtime_state.shm->trickle_down, msg)) return;
    if (strstr(msg, "<have_trickle_down/>")) runtime_state.have_trickle_down = true;
    if (strstr(msg, "<upload_file_status/>")) handle_upload_file_status();
}

void read_client_requests() {
    char msg[SHM_CHANNEL_SIZE];
    if (!get_msg(runtime_state.shm->client_requests, msg)) return;
    handle_client_request(msg);
}

void count_down_to_checkpoint() {
    RUNTIME_STATE& rt = runtime_state;
    if (rt.checkpoint_due) return;
    rt.checkpoint_countdown = rt.checkpoint_countdown - 1;
    if (rt.checkpoint_countdown <= 0) rt.checkpoint_due = true;
}

}  // namespace

void read_heartbeat_channel() {
    char msg[SHM_CHANNEL_SIZE];
    if (!get_msg(runtime_state.shm->heartbeat, msg)) return;
    zarvo_client_status.network_suspended = 0;
    if (strstr(msg, "<heartbeat/>")) {
        runtime_state.heartbeat_deadline = runtime_state.timer_ticks + HEARTBEAT_TIMEOUT_TICKS;
    }
    read_byte_count(msg, "<wss>", zarvo_client_status.wss);
    read_byte_count(msg, "<max_wss>", zarvo_client_status.max_wss);
    bool network_suspended = false;
    if (find_tag_flag(msg, "suspend_network", network_suspended)) {
        zarvo_client_status.network_suspended = network_suspended ? 1 : 0;
    }
}

bool client_is_dead() {
    RUNTIME_STATE& rt = runtime_state;
    int client_pid = rt.client_pid;
    // Only a positive id names one process: kill(-1, 0) would ask after every process of the user.
    if (client_pid > 0) {
        // With the client's process known, its existence is what counts, not its heartbeat.
        if (rt.timer_ticks % CLIENT_PROCESS_CHECK_TICKS) return false;
        if (process_exists(client_pid)) return false;  // only ESRCH counts as gone
        runtime_message("ZARVO client no longer exists - exiting\n");
        return true;
    }
    if (rt.timer_ticks <= rt.heartbeat_deadline) return false;
    runtime_message("No heartbeat from client for 30 sec - exiting\n");
    return true;
}

void request_exit(int status) {
    runtime_state.requested_exit_status.store(status, std::memory_order_relaxed);
    runtime_state.exit_requested.store(true, std::memory_order_release);
}

bool timer_tick() {
    RUNTIME_STATE& rt = runtime_state;
    if (rt.timer_quiet) return true;
    if (rt.finishing) {
        if (rt.options.report_status) send_timer_status();
        rt.timer_quiet = true;
        return true;
    }
    rt.timer_ticks = rt.timer_ticks + 1;
    if (!zarvo_client_status.suspended) rt.running_ticks = rt.running_ticks + 1;

    if (rt.shm) {
        if (rt.options.watch_heartbeat) read_heartbeat_channel();
        if (rt.watch_trickle_down) read_trickle_down_channel();
        if (rt.options.obey_process_control) {
            read_client_requests();
            if (rt.exit_requested.load(std::memory_order_relaxed)) return false;
        }
    }
    if (rt.timer_ticks % TICKS_PER_SECOND) return true;

    count_down_to_checkpoint();
    if (rt.options.watch_heartbeat && client_is_dead()) {
        runtime_message("timer handler: client dead, exiting\n");
        if (rt.options.act_on_requests && rt.critical_depth == 0) {
            request_exit(0);
            return false;
        }
        zarvo_client_status.no_heartbeat = 1;
    }
    if (rt.options.report_status && !zarvo_client_status.suspended) send_timer_status();
    if ((rt.have_new_trickle_up || rt.have_new_upload_file) && !rt.standalone) {
        send_trickle_notice();
    }
    void (*hook)() = rt.timer_hook;
    if (hook) hook();
    send_address_notices();
    return true;
}

void* timer_thread_main(void*) {
    // The interval timer's signal must land on the worker, never here.
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    for (;;) {
        zarvo_sleep(0.1);
        if (!timer_tick()) return nullptr;
    }
}
