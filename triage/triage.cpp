// Counting task logs by how their runs ended.
#include "triage/triage.h"

#include <algorithm>

#include "triage/task_log.h"

namespace {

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

// runs must not be empty, because runs.back() is read; triage_files skips such logs beforehand.
void add_task_log(TRIAGE& triage, const std::string& path, const std::vector<std::string>& runs) {
    triage.logs++;
    std::string host;
    // The first run that names a host speaks for the whole log, including runs that do not.
    for (const std::string& run : runs) {
        host = host_kind(run);
        if (!host.empty()) break;
    }
    // Stops short of the last run: with three runs, 0 and 1 are counted here, and with one run
    // nothing is.
    for (size_t i = 0; i + 1 < runs.size(); i++) {
        count(triage.earlier_runs, judge_run(runs[i], true), virtualbox_version(runs[i]), host, path);
    }
    const std::string& last = runs.back();
    RUN_VERDICT verdict = judge_run(last, false);
    // Only the last run counts here, so the outcomes add up to triage.logs.
    triage.outcomes[verdict.cause->outcome]++;
    std::string version = virtualbox_version(last);
    // A run that stopped before asking VirtualBox still ran beside the one found before.
    for (size_t i = runs.size(); version.empty() && i-- > 0;) version = virtualbox_version(runs[i]);
    count(triage.last_runs, verdict, version, host, path);
}

TRIAGE triage_files(const std::vector<std::string>& paths) {
    TRIAGE triage;
    for (const std::string& path : files_under(paths)) {
        std::string text;
        if (!read_log_file(path, text)) {
            triage.unreadable++;
            continue;
        }
        std::vector<std::string> runs = split_runs(text);
        if (runs.empty()) {
            triage.ignored++;
            continue;
        }
        add_task_log(triage, path, runs);
    }
    // Outcomes in a fixed order, the commonest cause first within each.
    for (std::vector<CAUSE_TALLY>* tallies : {&triage.last_runs, &triage.earlier_runs}) {
        // Stable, so causes with equal outcome and count stay in the order they were first met.
        std::stable_sort(tallies->begin(), tallies->end(), [](const CAUSE_TALLY& a, const CAUSE_TALLY& b) {
            if (a.cause->outcome != b.cause->outcome) return a.cause->outcome < b.cause->outcome;
            return a.tasks > b.tasks;
        });
    }
    return triage;
}
