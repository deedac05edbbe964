#pragma once
// The application runtime's programming interface: start-up, init data, client requests,
// status and checkpoints, trickles and uploads, finish and temporary exit, diagnostics.
// There is one runtime per process; call zarvo_init_diagnostics first, then
// zarvo_start_runtime once, before anything else here.

#include <string>

#include "runtime/client_status.h"

struct APP_INIT_DATA;

// ---- start-up and init data ----------------------------------------------------------------

// What the application wants the runtime to do on its own. Each flag is 0 or 1.
struct RUNTIME_OPTIONS {
    int owns_slot;             // take zarvo_lockfile; write zarvo_finish_called at finish
    int watch_heartbeat;       // declare the client dead when its heartbeat goes quiet
    int obey_process_control;  // read suspend, resume, quit, abort, reread and network requests
    int report_status;         // the timer thread sends a status message every second
    int act_on_requests;       // the runtime itself suspends the worker and ends the process
    int manage_descendants;    // suspend, resume and kill descendant processes with the task
};

// 0, or the error of the first step that failed (threads, SIGALRM handler, interval timer).
int zarvo_start_runtime(const RUNTIME_OPTIONS& options);
// zarvo_start_runtime with owns_slot, watch_heartbeat, obey_process_control, report_status and
// act_on_requests on.
int zarvo_start_runtime_defaults();

// Reads init_data.xml again: 0; -108 when it does not exist; otherwise the parser's error.
int zarvo_read_init_data();
// Copies the runtime's init data; always 0. Both forms behave the same.
int zarvo_copy_init_data(APP_INIT_DATA& out);
int zarvo_copy_init_data(APP_INIT_DATA* out);

// True when there is no client (no init data, or no message segment).
bool zarvo_standalone();

// Writes "HH:MM:SS (pid):" into buf (cut to size - 1) and returns buf.
char* zarvo_time_prefix(char* buf, int size);

// ---- client requests and critical sections --------------------------------------------------

void zarvo_enter_critical();
// Leaves one level (never below 0); with act_on_requests on, carries out a quit, abort or
// suspension that arrived while inside.
void zarvo_leave_critical();

// Seconds counted by the timer while the task was not suspended.
double zarvo_elapsed_seconds();

// Called by the timer thread once a second.
void zarvo_set_timer_hook(void (*hook)());

// ---- status reporting and checkpoints -------------------------------------------------------

// 0 when placed on status_reports (or when standalone); -103 when the slot was still full.
int zarvo_send_status(double cpu_time, double checkpoint_cpu_time, double fraction_done);
int zarvo_send_status_ex(double cpu_time, double checkpoint_cpu_time, double fraction_done, int other_pid,
                         double bytes_sent, double bytes_received);

int zarvo_set_fraction_done(double fraction);
double zarvo_get_fraction_done();  // -1 until set
void zarvo_set_byte_counts(double sent, double received);
int zarvo_get_cpu_time(double& out);

// True when a checkpoint is due; each true answer enters a critical section that
// zarvo_checkpoint_done leaves.
bool zarvo_checkpoint_due();
int zarvo_checkpoint_done();
int zarvo_set_min_checkpoint_interval(int seconds);

void zarvo_want_network();
int zarvo_network_pending();  // nonzero until the client granted network access
void zarvo_network_released();

// Announced once to the client on address_notices; ignored when standalone.
void zarvo_set_web_graphics_address(const char* url);
void zarvo_set_remote_desktop_address(const char* addr);

// ---- trickles and uploads -------------------------------------------------------------------

// Writes trickle_up.xml and raises the notice: 0, -108 (cannot create), -103 (short write).
int zarvo_send_trickle_up(const char* variety, const char* text);
// True while the last trickle-up may still be unread by the client: its notice is not sent
// yet, or still waits in the channel (an upload notice there counts too). Never when
// standalone. A trickle-up written before this is false replaces the one before it.
bool zarvo_trickle_up_waiting();
// Asks the client to upload the file with this logical name now: 0, or -108.
int zarvo_upload_file(const std::string& name);
// The client's result for the first status read for that name, or -161 when none was read.
int zarvo_query_upload_status(const std::string& name);
// True and the name of a waiting trickle-down file (not terminated when it fills buf).
bool zarvo_poll_trickle_down(char* buf, int size);

// ---- finish, temporary exit, graphics status -------------------------------------------------

// Reports fraction done 1, writes zarvo_finish_called (when owning the slot) and exits.
[[noreturn]] void zarvo_finish(int status);
[[noreturn]] void zarvo_finish_with_message(int status, const char* message, bool notice);
// Writes zarvo_temporary_exit and exits with 0; returns -108 only when the file cannot be
// created, and the process then goes on.
int zarvo_request_temporary_exit(int delay, const char* reason, bool notice);
// The single exit path: releases the lock file, flushes output, exits.
[[noreturn]] void zarvo_exit(int status);

int zarvo_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done);
// 0; -108 when graphics_status.xml cannot be opened; -112 when it is incomplete.
int zarvo_read_graphics_status(double& updated_time, double& cpu_time, double& elapsed_time,
                               double& fraction_done, CLIENT_STATUS& status);

// ---- diagnostics ----------------------------------------------------------------------------

using DIAGNOSTIC_FLAGS = int;
constexpr DIAGNOSTIC_FLAGS DIAG_ARCHIVE_STDERR = 0x08;
constexpr DIAGNOSTIC_FLAGS DIAG_ARCHIVE_STDOUT = 0x10;
constexpr DIAGNOSTIC_FLAGS DIAG_REDIRECT_STDERR = 0x20;
constexpr DIAGNOSTIC_FLAGS DIAG_REDIRECT_STDOUT = 0x40;
constexpr DIAGNOSTIC_FLAGS DIAG_OVERWRITE_STDERR = 0x80;
constexpr DIAGNOSTIC_FLAGS DIAG_OVERWRITE_STDOUT = 0x100;
constexpr DIAGNOSTIC_FLAGS DIAG_TRACE_TO_STDERR = 0x200;
constexpr DIAGNOSTIC_FLAGS DIAG_TRACE_TO_STDOUT = 0x400;
constexpr DIAGNOSTIC_FLAGS DIAG_USE_HOME_DIR = 0x2000;
// What the main program passes: stderr appended to stderr.txt, traces to stderr.
constexpr DIAGNOSTIC_FLAGS DIAG_DEFAULTS = 0x227;

// 0; -178 when already set up or when append and truncate are both asked for one stream;
// -108 when a stream cannot be reopened.
int zarvo_init_diagnostics(DIAGNOSTIC_FLAGS flags);
int zarvo_init_graphics_diagnostics(DIAGNOSTIC_FLAGS flags);
bool zarvo_diagnostics_set_up();
// Limits for zarvo_check_output_sizes; 0 leaves a limit unchanged.
void zarvo_set_max_output_sizes(double stdout_limit, double stderr_limit);
int zarvo_check_output_sizes();
int zarvo_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The crash handler: prints the signal, a stack trace and ends the process (not for SIGHUP
// and SIGPIPE, which only print their line).
void zarvo_catch_signal(int sig);
