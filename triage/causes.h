// What ended one run of vmharbor, recognised from the program's own log lines.
#pragma once

#include <string>
#include <vector>

enum class OUTCOME { COMPLETED, FINAL, TEMPORARY, UNKNOWN };

// Texts of the log that together mark a cause: all of them must be there.
using SIGN = std::vector<const char*>;

struct CAUSE {
    const char* id;  // short and stable, for scripts
    OUTCOME outcome;
    const char* words;
    // Any one of these marks the cause; a cause without signs is told by how
    // the run ended (its finish status, its last line).
    std::vector<SIGN> signs;
    // The detail is the rest of the last line with this text, when given.
    const char* detail_after;
};

struct RUN_VERDICT {
    const CAUSE* cause;
    std::string detail;     // the guest's message, the failed step, a status
    bool finished = false;  // the run called zarvo_finish
    int status = 0;         // with this status
};

// Every cause the triage can name, in the order their signs are tried.
const std::vector<CAUSE>& known_causes();
// The cause of this id; std::invalid_argument for an id no cause has.
const CAUSE& find_cause(const std::string& id);
// Judges one run from vmharbor's own lines (never from the guest's lines it
// relays or the VirtualBox logs it copies in): its finish line, or its words
// for a temporary exit, give the outcome, and the cause is the first of that
// outcome whose signs it shows. A run cut off before its start line is judged
// from what is left. `restarted` tells that another run of the task followed.
RUN_VERDICT judge_run(const std::string& run, bool restarted);
// "Version: 6.1.50r161033" of the VirtualBox the run found, or "".
std::string virtualbox_version(const std::string& run);
// The host as VirtualBox's own logs in the task log name it ("linux.amd64"), or "".
std::string host_kind(const std::string& log);
const char* outcome_words(OUTCOME outcome);
