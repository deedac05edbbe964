#pragma once
// The runtime's process-wide state and the internal operations its parts share. Not part of
// the application's interface: only runtime/ and its tests include this header, and the
// driver's loop tests, which play the client's segment and the checkpoint timer through it.
//
// Threads: the worker (the application's main thread, which also runs the SIGALRM handler)
// and the timer thread. Words written on one side and read on the other are SHARED_WORDs
// (relaxed atomics): a value up to one tick old is acceptable everywhere.

#include <atomic>
#include <list>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "runtime/client_shm.h"
#include "runtime/client_status.h"
#include "runtime/shared_word.h"
#include "runtime/zarvo_api.h"

constexpr int TICKS_PER_SECOND = 10;
constexpr int HEARTBEAT_TIMEOUT_TICKS = 300;      // 30 seconds without a heartbeat
constexpr int CLIENT_PROCESS_CHECK_TICKS = 100;   // probe the client's process every 10 s
constexpr int DEFAULT_CHECKPOINT_INTERVAL = 300;  // seconds, when nothing else is set
constexpr int TIMER_THREAD_STACK_SIZE = 32768;
constexpr int ADDRESS_SIZE = 256;
constexpr const char* LOCK_FILE_NAME = "zarvo_lockfile";
constexpr const char* INIT_DATA_FILE_NAME = "init_data.xml";

// An address to announce once on address_notices. The text is written before `pending` is set
// (release) and read after `pending` was seen (acquire).
struct ADDRESS_NOTICE {
    char text[ADDRESS_SIZE];
    std::atomic<bool> pending;
};

struct UPLOAD_STATUS {
    std::string name;
    int status;
};

struct RUNTIME_STATE {
    RUNTIME_OPTIONS options;
    bool standalone;
    CLIENT_SHM* shm;

    // Guards the handling of one client_requests message against zarvo_leave_critical.
    std::mutex request_lock;

    SHARED_WORD<int> timer_ticks;
    SHARED_WORD<int> running_ticks;
    SHARED_WORD<int> heartbeat_deadline;

    // Init data values the timer thread reads, copied out each time the init data is read so that
    // the timer never looks at a record the worker may be rewriting.
    SHARED_WORD<int> client_pid;
    SHARED_WORD<double> fraction_done_start;
    SHARED_WORD<double> fraction_done_end;

    double initial_cpu_time;
    SHARED_WORD<double> last_cpu_time;
    SHARED_WORD<double> checkpoint_cpu_time;
    SHARED_WORD<double> usage_user_seconds;  // process_usage, sampled by the alarm handler
    SHARED_WORD<double> usage_system_seconds;
    SHARED_WORD<double> fraction_done;

    SHARED_WORD<int> checkpoint_countdown;
    SHARED_WORD<bool> checkpoint_due;
    int min_checkpoint_interval;
    SHARED_WORD<int> critical_depth;
    SHARED_WORD<bool> suspend_pending;

    SHARED_WORD<double> bytes_sent;
    SHARED_WORD<double> bytes_received;
    SHARED_WORD<int> want_network;
    SHARED_WORD<int> network_available;

    SHARED_WORD<bool> have_trickle_down;
    SHARED_WORD<bool> have_new_trickle_up;
    SHARED_WORD<bool> have_new_upload_file;
    SHARED_WORD<bool> watch_trickle_down;

    SHARED_WORD<void (*)()> timer_hook;
    ADDRESS_NOTICE web_graphics_url;
    ADDRESS_NOTICE remote_desktop_addr;

    SHARED_WORD<bool> finishing;
    SHARED_WORD<bool> timer_quiet;
    // Set last, with release order, after requested_exit_status.
    std::atomic<bool> exit_requested;
    std::atomic<int> requested_exit_status;
};

extern RUNTIME_STATE runtime_state;
extern APP_INIT_DATA& runtime_init_data();
extern SLOT_LOCK& runtime_slot_lock();

// Results of requested uploads, appended by the timer thread and searched by the worker. The
// list has its own small lock: a list that grows on one thread while another walks it is not
// safe without one.
void add_upload_status(const std::string& name, int status);
bool find_upload_status(const std::string& name, int& status);

// Puts every variable back to its start value (no thread, no timer). Tests use it between cases.
void reset_runtime_state();

// ---- timer thread and requests ----
int start_timer_thread();
void* timer_thread_main(void*);
// One 0.1-second tick of the timer thread (everything after its sleep). Returns false once the
// thread must end because it requested an exit.
bool timer_tick();
void handle_client_request(const char* msg);         // takes request_lock itself
bool handle_client_request_locked(const char* msg);  // request_lock held; false: exit requested
void read_heartbeat_channel();
bool client_is_dead();
void request_exit(int status);
void worker_alarm_handler(int sig);

// ---- status ----
int checkpoint_interval();
double process_cpu_time();
void send_timer_status();
void send_address_notices();
void send_trickle_notice();
void handle_upload_file_status();

// Copies init data values the timer thread needs (client_pid, fraction range).
void publish_init_data_values();

// Prints the time prefix, a blank and the formatted text on stderr.
void runtime_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- diagnostics ----
void diagnostics_mark_not_set_up();
void diagnostics_set_crash_exit_status(int status);

// Test seam: seconds start-up waits before retrying a held lock file (35 in production).
extern double lock_retry_wait_seconds;
