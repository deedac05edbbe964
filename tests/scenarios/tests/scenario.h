// One row of the scenario matrix: how the task is set up, what the client
// does while it runs, and what must be found once everything has ended.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/scenarios/tests/task_run.h"

// Expected content of a file that must not be there.
extern const std::string ABSENT;

struct Scenario {
    std::string name;

    // ---- set-up ----
    std::optional<std::string> job;  // inner XML of vbox_job; none: no job file
    std::string guest;               // guest script (the disk image); empty: none
    std::string faults;              // the stand-in's fault rules
    size_t slot_path_length = 0;     // the slot's path is at least this long; 0: as made
    std::vector<std::string> settings, actions, arguments;
    bool without_client = false;
    int online_timeout = 30;
    std::vector<std::string> test_seams;  // see TaskRun
    bool shipped_program = false;
    std::function<void(TaskRun&)> prepare;  // further files, triggers, locks

    // ---- expectations ----
    int exit_status = 0;
    std::string outcome;                     // the client's summary outcome; empty: not checked
    std::optional<std::string> finish_file;  // "zarvo_finish_called"
    std::optional<std::string> temporary_exit_file;
    std::vector<std::string> log_has, log_lacks;            // stderr.txt
    std::vector<std::string> commands_have, commands_lack;  // parts of VBoxManage commands
    std::vector<std::string> client_log_has;                // parts of the client's log lines
    bool lock_file_left = false;                            // "zarvo_lockfile" may stay in the slot
    int leftover_processes = 0;  // processes of the task the client had to end (a crash leaves the VM)
    std::function<void(TaskRun&)> check;
    double timeout = 120;
};

inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }
