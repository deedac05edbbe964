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

struct TRIAGE {
    int logs = 0;
    int ignored = 0;     // files that are not vmharbor logs
    int unreadable = 0;  // files that could not be read
    std::map<OUTCOME, int> outcomes;
    std::vector<CAUSE_TALLY> last_runs;     // how each task's last run ended
    std::vector<CAUSE_TALLY> earlier_runs;  // how runs that were followed by another ended
};

// Reads every file under the paths and counts what it finds.
TRIAGE triage_files(const std::vector<std::string>& paths);
// Adds one task log.
void add_task_log(TRIAGE& triage, const std::string& path, const std::vector<std::string>& runs);

std::string text_table(const TRIAGE& triage);
std::string csv_table(const TRIAGE& triage);
