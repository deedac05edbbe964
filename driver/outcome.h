// What happens next, as a step of the task decides it: the task goes on, or
// it ends, finished with a status or as a temporary exit that the client
// restarts later. An end says what to do first, step by step in order (to
// the VM mostly); carry_out (driver/task_exit.h) does it and ends the process.
#pragma once

#include <string>
#include <vector>

enum class END_STEP {
    NORMAL_PRIORITY,  // the VM's process back to normal priority
    POWER_OFF,
    SAVE_STATE,          // a checkpoint (snapshot and file), then the VM's state saved (stop_vm)
    CHECKPOINT,          // a checkpoint (snapshot and file); a failure is passed over
    TEAR_DOWN,           // powered off, unregistered with its media, and the clean-up pause
    REPORT_LOGS,         // VirtualBox's summary for the task's log
    REPORT_FULL_LOGS,    // the same with VirtualBox's logs themselves
    SEND_LAST_TRICKLES,  // what the guest left for the project, before the slot is cleaned
    SEND_LAST_UPLOADS,   // the intermediate upload files the guest left, offered and answered
    REPORT_CPU_TIME,     // the VM's CPU time measured once more and sent, before the VM goes
    WRITE_LUMO_OUTPUT,   // the "output" file of a job that asks for it
    RECORD_CHECKPOINT,   // the checkpoint file with the counters as they are, no snapshot
    SEND_PROCESS_ID,     // a status with the VM's process id, when one is known
    PAUSE,               // a wait of `seconds`
    LOG,                 // `text` into the task's log, after a blank line
    LOG_LINE,            // `text` into the task's log
};

struct STEP {
    END_STEP kind;
    std::string text;  // LOG, LOG_LINE
    double seconds;    // PAUSE
};

struct OUTCOME {
    enum KIND { GO_ON, FINISH, TEMPORARY_EXIT };
    KIND kind = GO_ON;
    std::vector<STEP> steps;  // done in order before the end

    // FINISH
    int status = 0;
    bool status_of_vm_process = false;  // the VM process's wait status, when one can be read, wins
    // FINISH: `message` is shown to the volunteer when `notice`. TEMPORARY_EXIT: `reason` is
    // given to the client (none without `has_reason`), shown to the volunteer when `notice`.
    std::string message;
    int delay = 0;  // TEMPORARY_EXIT: seconds
    std::string reason;
    bool has_reason = false;
    bool notice = false;

    bool goes_on() const { return kind == GO_ON; }

    OUTCOME& then(END_STEP kind);
    OUTCOME& then_log(END_STEP kind, const std::string& text);
    OUTCOME& then_pause(double seconds);
};

OUTCOME go_on();
OUTCOME finish(int status);
// `reason` null: none.
OUTCOME temporary_exit(int delay, const char* reason, bool notice);
