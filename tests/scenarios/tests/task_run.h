// One whole task as real processes: the substitute client starts vmharbor in a
// fresh slot directory, with the VBoxManage stand-in first on PATH and a
// VirtualBox home of its own (both made with mkdtemp and removed afterwards),
// and what is left behind is read back for the checks.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/task_slot.h"

// The slot, the home and what is read back from them come from TaskSlot.
class TaskRun : public test_support::TaskSlot {
public:
    TaskRun() : TaskSlot("scenario") {}

    // ---- the slot before the start ----
    // Calls `act` once, while the task runs, as soon as the slot file `file`
    // ("stderr.txt", "zarvo_client_log.txt", ...) holds `text`.
    void when(const std::string& file, const std::string& text, std::function<void(TaskRun&)> act);

    // Client settings ("NAME=VALUE"), timed actions ("WHEN:WHAT") and vmharbor's arguments.
    std::vector<std::string> settings;
    std::vector<std::string> actions;
    std::vector<std::string> arguments;
    // Runs vmharbor on its own, without a client (standalone mode).
    bool without_client = false;
    // Seconds vmharbor waits for the VM to come online (a seam of its test build); 0 keeps its own wait.
    int online_timeout = 30;
    // Further seams of the test build, as environment entries ("VMHARBOR_TEST_COMMAND_LIMITS=2,5,5").
    std::vector<std::string> test_seams;
    // Runs the program as it is installed, which must heed no seam, in place of its test build.
    bool shipped_program = false;

    // Runs the task to its end; returns the exit status of the client (the
    // last run's status, 0-255) or, without a client, of vmharbor. Ends
    // everything and fails the test after `timeout` seconds.
    int run(double timeout);

    // ---- what is left ----
    // The client's summary file as keys and values.
    std::map<std::string, std::string> summary() const;
    // The texts the client logged from `source` ("status_reports", "event", ...), unescaped.
    std::vector<std::string> client_records(const std::string& source) const;
    // Processes still running with this run's VirtualBox home (VM processes, VBoxManage).
    size_t home_process_count() const;
    // The VM's name as vmharbor logged it when creating or starting it.
    std::string vm_name() const;
    // Runs the stand-in directly, as an outsider would (for example to change
    // the VM between two runs); returns its exit status.
    int vboxmanage(const std::string& arguments) const;

private:
    struct Trigger {
        std::string file, text;
        std::function<void(TaskRun&)> act;
        bool fired = false;
    };
    void fire_triggers();

    std::vector<Trigger> triggers_;
};

bool contains(const std::string& text, const std::string& part);
// Lines of `text` that hold `part`.
int count_of(const std::string& text, const std::string& part);
