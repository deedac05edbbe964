// Status messages to the client, the checkpoint clock, the network handshake and the address
// announcements.

#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/text.h"
#include "runtime/runtime_state.h"
#include "xml/app_init_data.h"

namespace {

void append_format(char* buf, size_t size, const char* format, double value) {
    char element[256];
    snprintf(element, sizeof(element), format, value);
    append_text_bounded(buf, element, size);
}

void set_address(ADDRESS_NOTICE& notice, const char* text) {
    if (runtime_state.standalone) return;
    copy_text_bounded(notice.text, text, sizeof(notice.text));
    notice.pending.store(true, std::memory_order_release);
}

void send_address(ADDRESS_NOTICE& notice, const char* format) {
    if (!notice.pending.load(std::memory_order_acquire)) return;
    SHM_CHANNEL& slot = runtime_state.shm->address_notices;
    if (slot.full.load(std::memory_order_acquire)) return;
    char msg[SHM_CHANNEL_SIZE];
    snprintf(msg, sizeof(msg), format, notice.text);
    send_msg(slot, msg);
    notice.pending = false;
}

}  // namespace

double process_cpu_time() { return runtime_state.usage_user_seconds + runtime_state.usage_system_seconds; }

int zarvo_send_status(double cpu_time, double checkpoint_cpu_time, double fraction_done) {
    return zarvo_send_status_ex(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0);
}

int zarvo_send_status_ex(double cpu_time, double checkpoint_cpu_time, double fraction_done, int other_pid,
                         double bytes_sent, double bytes_received) {
    RUNTIME_STATE& rt = runtime_state;
    if (rt.standalone || !rt.shm) return 0;
    char msg[SHM_CHANNEL_SIZE];
    snprintf(msg, sizeof(msg),
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
             "<fraction_done>%e</fraction_done>\n",
             cpu_time, checkpoint_cpu_time, fraction_done);
    if (other_pid) {
        char element[64];
        snprintf(element, sizeof(element), "<other_pid>%d</other_pid>\n", other_pid);
        append_text_bounded(msg, element, sizeof(msg));
    }
    if (bytes_sent) append_format(msg, sizeof(msg), "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
    if (bytes_received) {
        append_format(msg, sizeof(msg), "<bytes_received>%f</bytes_received>\n", bytes_received);
    }
    return send_msg(rt.shm->status_reports, msg) ? 0 : E_WRITE;
}

void send_timer_status() {
    RUNTIME_STATE& rt = runtime_state;
    rt.last_cpu_time = process_cpu_time() + rt.initial_cpu_time;
    if (rt.standalone || !rt.shm) return;
    char msg[SHM_CHANNEL_SIZE];
    snprintf(msg, sizeof(msg),
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
             static_cast<double>(rt.last_cpu_time), static_cast<double>(rt.checkpoint_cpu_time));
    if (rt.want_network) append_text_bounded(msg, "<want_network>1</want_network>\n", sizeof(msg));
    double fraction = rt.fraction_done;
    if (fraction >= 0) {
        double start = rt.fraction_done_start;
        double scaled = start + fraction * (rt.fraction_done_end - start);
        append_format(msg, sizeof(msg), "<fraction_done>%e</fraction_done>\n", scaled);
    }
    double sent = rt.bytes_sent;
    double received = rt.bytes_received;
    if (sent) append_format(msg, sizeof(msg), "<bytes_sent>%f</bytes_sent>\n", sent);
    if (received) append_format(msg, sizeof(msg), "<bytes_received>%f</bytes_received>\n", received);
    send_msg(rt.shm->status_reports, msg);  // a full slot drops this second's message
}

int zarvo_set_fraction_done(double fraction) {
    runtime_state.fraction_done = fraction;
    return 0;
}

double zarvo_get_fraction_done() { return runtime_state.fraction_done; }

void zarvo_set_byte_counts(double sent, double received) {
    runtime_state.bytes_sent = sent;
    runtime_state.bytes_received = received;
}

int zarvo_get_cpu_time(double& out) {
    out = runtime_state.last_cpu_time;
    return 0;
}

bool zarvo_checkpoint_due() {
    if (!runtime_state.checkpoint_due) return false;
    zarvo_enter_critical();
    return true;
}

int zarvo_checkpoint_done() {
    RUNTIME_STATE& rt = runtime_state;
    double cpu = process_cpu_time() + runtime_init_data().wu_cpu_time;
    rt.last_cpu_time = cpu;
    rt.checkpoint_cpu_time = cpu;
    rt.checkpoint_countdown = checkpoint_interval();
    zarvo_leave_critical();
    rt.checkpoint_due = false;
    return 0;
}

int zarvo_set_min_checkpoint_interval(int seconds) {
    runtime_state.min_checkpoint_interval = seconds;
    if (seconds > runtime_state.checkpoint_countdown) runtime_state.checkpoint_countdown = seconds;
    return 0;
}

void zarvo_want_network() {
    runtime_state.want_network = 1;
    runtime_state.network_available = 0;
}

int zarvo_network_pending() { return runtime_state.network_available ? 0 : 1; }

void zarvo_network_released() { runtime_state.want_network = 0; }

void zarvo_set_web_graphics_address(const char* url) { set_address(runtime_state.web_graphics_url, url); }

void zarvo_set_remote_desktop_address(const char* addr) {
    set_address(runtime_state.remote_desktop_addr, addr);
}

void send_address_notices() {
    if (!runtime_state.shm) return;
    send_address(runtime_state.web_graphics_url, "<web_graphics_url>%s</web_graphics_url>");
    send_address(runtime_state.remote_desktop_addr, "<remote_desktop_addr>%s</remote_desktop_addr>");
}
