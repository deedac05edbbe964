#pragma once
// One session of the substitute client: prepare the slot, run the application (again after
// temporary exits when asked to), play the script, and clean up whatever happens.

#include <sys/types.h>

#include <deque>
#include <string>

#include "sim/client/event_log.h"
#include "sim/client/message_segment.h"
#include "sim/client/session_summary.h"
#include "sim/client/settings.h"
#include "sim/client/task_end.h"

class CLIENT_SESSION {
public:
    explicit CLIENT_SESSION(CLIENT_SETTINGS settings);
    // Runs the whole session; the result is the client's exit status (README.md).
    int run();

private:
    // Why the tick loop of one run ended.
    enum class RUN_END { APP_EXITED, TIME_LIMIT, INTERRUPTED, CLIENT_EXIT };

    // set-up and the end (client_session.cpp)
    bool prepare(std::string& error);
    bool write_init_data_now();
    RUN_END run_once();
    int finish(RUN_END how);
    void record_app_exit(int wait_status);

    // channel traffic (channel_traffic.cpp)
    void take_outgoing_messages();
    void take_status_report(const std::string& text);
    void keep_trickle_up();
    void answer_upload_requests();
    void send_pending();
    void send_heartbeat_if_due();
    void queue_trickle_down(const std::string& element);

    // the script (script_player.cpp)
    void run_due_actions();
    void perform(const ACTION& action);
    void write_trickle_down_file(const std::string& name);

    // processes (process_ending.cpp)
    void reap_children();
    int end_processes(int first_signal);
    void end_leftovers();

    CLIENT_SETTINGS settings_;
    EVENT_LOG log_;
    MESSAGE_SEGMENT segment_;
    SESSION_SUMMARY summary_;

    pid_t app_pid_ = -1;  // the latest run's process (also its group), kept after it ends so that
                          // what is left of its group can be ended; -1 before the first run
    bool app_running_ = false;
    int app_wait_status_ = 0;
    pid_t stand_in_pid_ = -1;  // client_pid=helper: the process named as the client
    int run_number_ = 0;
    double run_started_ = 0;           // log seconds when the current run began
    double first_status_at_ = -1;      // log seconds of the run's first status report, -1 before
    double first_checkpoint_at_ = -1;  // log seconds of the first report of a checkpoint, any run
    double last_heartbeat_at_ = -10;   // log seconds of the last heartbeat placed
    bool heartbeats_on_ = true;
    bool network_suspended_ = false;
    std::string last_logged_heartbeat_;
    std::deque<std::string> requests_;  // client_requests messages still to place, in order
    std::string trickle_down_pending_;  // elements for the next trickle_down message
    std::string heartbeat_extra_;       // a send:heartbeat text waiting for the slot
    int trickle_down_files_ = 0;
    bool client_exit_requested_ = false;
};
