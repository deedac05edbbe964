// The fault file (README.md, "Fault file"): rules that make invocations fail or misbehave.
#pragma once
#include <string>
#include <vector>

#include "sim/hypervisor/session.h"

namespace sim {

struct FaultRule {
    std::string text;  // the line as written, the key of its use count
    std::string match, action, argument;
    int times = 0;  // 0: always
    int after = 0;  // matching invocations let pass before the rule acts
    int line = 0;   // its line number in the file
};

// Reads <home>/sim-faults.txt. A missing file is no rules. On a mistake returns false with
// the line number and problem.
bool load_fault_rules(const std::string& path, std::vector<FaultRule>& rules, int& bad_line,
                      std::string& problem);
// The emulated version the rules ask for (the first "version" rule), if any.
void apply_version_rules(const std::vector<FaultRule>& rules, Version& version);
// A rule that asks for what the emulated version never prints (a start-error status of the
// other era) is a mistake: false with its line number and the problem.
bool check_rules_for_version(const std::vector<FaultRule>& rules, const Version& version, int& bad_line,
                             std::string& problem);
// The session unlock lag for this invocation: the first matching "unlock-lag" rule (times= does
// not apply to it), else half a second.
double unlock_lag_seconds(const std::vector<FaultRule>& rules, const Session& s);
// Fills s.faults from the rules that match this invocation and counts their use in the state.
void apply_fault_rules(const std::vector<FaultRule>& rules, Session& s);
// The number of a signal named without its SIG prefix (SEGV, KILL, ...); 0 for another name.
int signal_number(const std::string& name);
// One of the busy states a fault can hold a machine in (onlinesnapshotting, saving, ...).
bool is_busy_state(const std::string& name);
// Parses "x.y.z..." into version; false if it does not start with three numbers.
bool parse_version(const std::string& text, Version& version);

}  // namespace sim
