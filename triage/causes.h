// What ended one run of vmharbor, recognised from the program's own log lines.
#pragma once

#include <string>
#include <vector>

enum class OUTCOME { COMPLETED, FINAL, TEMPORARY, UNKNOWN };

struct CAUSE {
    const char* id;  // short and stable, for scripts
    OUTCOME outcome;
    const char* words;
};

struct RUN_VERDICT {
    const CAUSE* cause;
    std::string detail;  // the guest's message, the failed step, a status
};

// Every cause the triage can name.
const std::vector<CAUSE>& known_causes();
// Judges one run; `restarted` tells that another run of the task followed.
RUN_VERDICT judge_run(const std::string& run, bool restarted);
// "Version: 6.1.50r161033" of the VirtualBox the run found, or "".
std::string virtualbox_version(const std::string& run);
// The host as VirtualBox's own logs in the task log name it ("linux.amd64"), or "".
std::string host_kind(const std::string& log);
const char* outcome_words(OUTCOME outcome);
