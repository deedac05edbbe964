// Counting task logs by how their runs ended.
#include "triage/triage.h"

#include <algorithm>

#include "triage/task_log.h"

namespace {

// vmharbor's trace of the VBoxManage commands it ran, kept beside the task log
// in the slot: its entries carry the log's line stamps, but it is no task log.
bool is_command_trace(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name == "vbox_trace.txt" || name == "vbox_trace.txt.gz";
}

// Adds one run to the tally with the same cause and detail, making the tally on first sight. The
// same cause with another detail gets its own entry, and an empty version or host is counted under
// a placeholder, so each map's counts add up to tasks.
void count(std::vector<CAUSE_TALLY>& tallies, const RUN_VERDICT& verdict, const std::string& version,
           const std::string& host, const std::string& path) {
    auto found = std::find_if(tallies.begin(), tallies.end(), [&](const CAUSE_TALLY& t) {
        return t.cause == verdict.cause && t.detail == verdict.detail;
    });
    if (found == tallies.end()) {
        tallies.push_back(CAUSE_TALLY());
        found = tallies.end() - 1;
        found->cause = verdict.cause;
        found->detail = verdict.detail;
        found->example = path;
    }
    found->tasks++;
    found->versions[version.empty() ? "not found" : version]++;
    found->hosts[host.empty() ? "not in the log" : host]++;
}

}  // namespace

void add_task_log(TRIAGE& triage, const std::string& path, const std::vector<std::string>& runs,
                  int runs_in_file) {
    triage.logs++;
    std::string host;
    for (const std::string& run : runs) {
        host = host_kind(run);
        if (!host.empty()) break;
    }
    for (size_t i = 0; i + 1 < runs.size(); i++) {
        count(triage.earlier_runs, judge_run(runs[i], true), virtualbox_version(runs[i]), host, path);
    }
    const std::string& last = runs.back();
    RUN_VERDICT verdict = judge_run(last, false);
    triage.outcomes[verdict.cause->outcome]++;
    std::string version = virtualbox_version(last);
    // A run that stopped before asking VirtualBox still ran beside the one found before.
    for (size_t i = runs.size(); version.empty() && i-- > 0;) version = virtualbox_version(runs[i]);
    count(triage.last_runs, verdict, version, host, path);

    TASK_ROW row;
    row.file = path;
    row.outcome = verdict.cause->outcome;
    row.cause = verdict.cause->id;
    if (verdict.finished) row.exit_status = std::to_string(verdict.status);
    row.version = version;
    row.host = host;
    row.runs = std::max(runs_in_file, static_cast<int>(runs.size()));
    triage.tasks.push_back(row);
}

TRIAGE triage_files(const std::vector<std::string>& paths) {
    TRIAGE triage;
    for (const std::string& path : files_under(paths)) {
        if (is_command_trace(path)) {
            triage.ignored++;
            continue;
        }
        LOG_WINDOW window;
        if (!read_log_window(path, window)) {
            triage.unreadable++;
            continue;
        }
        std::vector<std::string> runs = split_runs(window.text);
        if (runs.empty()) {
            triage.ignored++;
            continue;
        }
        // A run whose start line is in the part of a long log left out is
        // counted, not judged.
        int in_file = window.start_lines + (runs.size() > static_cast<size_t>(window.start_lines) ? 1 : 0);
        add_task_log(triage, path, runs, window.cut ? in_file : 0);
    }
    // Outcomes in a fixed order, the commonest cause first within each.
    for (std::vector<CAUSE_TALLY>* tallies : {&triage.last_runs, &triage.earlier_runs}) {
        std::stable_sort(tallies->begin(), tallies->end(), [](const CAUSE_TALLY& a, const CAUSE_TALLY& b) {
            if (a.cause->outcome != b.cause->outcome) return a.cause->outcome < b.cause->outcome;
            return a.tasks > b.tasks;
        });
    }
    return triage;
}
