// vmharbor-triage: the outcomes of many task logs, counted by cause.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "triage/causes.h"

// The tasks (or earlier runs) that ended for one cause.
struct CAUSE_TALLY {
    const CAUSE* cause = nullptr;
    std::string detail;
    int tasks = 0;
    std::map<std::string, int> versions;  // VirtualBox version -> tasks
    std::map<std::string, int> hosts;     // host kind -> tasks
    std::string example;                  // the first file seen
};

// One task log: how its last run ended, for joining with a project's own
// tables of hosts and app versions.
struct TASK_ROW {
    std::string file;
    OUTCOME outcome = OUTCOME::UNKNOWN;
    std::string cause;        // the cause's id
    std::string exit_status;  // the status the last run finished with, "" when it did not finish
    std::string version;      // VirtualBox's, "" when no run found it
    std::string host;         // the host kind, "" when not in the log
    int runs = 0;             // runs of vmharbor in the whole log
};

struct TRIAGE {
    int logs = 0;
    int ignored = 0;     // files that are not vmharbor logs
    int unreadable = 0;  // files that could not be read
    std::map<OUTCOME, int> outcomes;
    std::vector<CAUSE_TALLY> last_runs;     // how each task's last run ended
    std::vector<CAUSE_TALLY> earlier_runs;  // how runs that were followed by another ended
    std::vector<TASK_ROW> tasks;            // one row per task log, in the order read
};

// Reads every file under the paths and counts what it finds.
TRIAGE triage_files(const std::vector<std::string>& paths);
// Adds one task log; `runs_in_file` counts runs the window of the log left out too.
void add_task_log(TRIAGE& triage, const std::string& path, const std::vector<std::string>& runs,
                  int runs_in_file = 0);

std::string text_table(const TRIAGE& triage);
std::string csv_table(const TRIAGE& triage);
// One row per task log: file, outcome, cause, exit status, VirtualBox version, host, runs.
std::string tasks_csv(const TRIAGE& triage);
std::string tasks_json(const TRIAGE& triage);
