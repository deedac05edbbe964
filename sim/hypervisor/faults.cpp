#include "sim/hypervisor/faults.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sim/hypervisor/files.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

namespace {

bool positive_number(const std::string& v, double& out) {
    char* end = nullptr;
    out = std::strtod(v.c_str(), &end);
    return !v.empty() && end && *end == '\0' && out >= 0;
}

bool hex_code(const std::string& v, uint32_t& code) {
    if (v.size() != 10 || v[0] != '0' || (v[1] != 'x' && v[1] != 'X')) return false;
    char* end = nullptr;
    unsigned long c = std::strtoul(v.c_str() + 2, &end, 16);
    if (!end || *end) return false;
    code = static_cast<uint32_t>(c);
    return true;
}

}  // namespace

bool is_busy_state(const std::string& name) {
    static const char* kBusy[] = {
        "onlinesnapshotting",   "livesnapshotting",  "snapshotting", "deletingsnapshot",
        "deletingsnapshotlive", "restoringsnapshot", "saving",       "settingup"};
    for (const char* b : kBusy)
        if (name == b) return true;
    return false;
}

namespace {

// Which actions take an argument: 'r' required, 'o' optional, '-' none.
char argument_kind(const std::string& action) {
    if (is_busy_state(action) || action == "state" || action == "unlock-lag" || action == "delay") return 'r';
    if (action == "cut-state" || action == "aborted-saved") return '-';
    if (action == "fail" || action == "hang" || action == "version" || action == "starting" ||
        action == "restoring" || action == "start-error" || action == "die")
        return 'r';
    if (action == "stale-vm" || action == "rpc") return 'o';
    if (action == "empty" || action == "no-processor-count" || action == "vboxdrv-warning" ||
        action == "no-process-id" || action == "ignore" || action == "extpack" || action == "flood" ||
        action == "user-warning")
        return '-';
    return '?';
}

// Commands that read the settings without taking a session: no session lock can meet them.
bool takes_no_session(const std::string& match) {
    std::string command = match.substr(0, match.find(':', 1));
    return command == "showvminfo" || command == "showhdinfo" || command == "showvdiinfo" ||
           command == "showmediuminfo" || command == "list";
}

bool check_argument(const FaultRule& r, std::string& problem) {
    double n = 0;
    uint32_t code = 0;
    Version v;
    if (r.action == "fail" && !hex_code(r.argument, code))
        problem = "fail needs a code like 0x80bb0007";
    else if (r.action == "fail" && code == 0x80bb0007 && takes_no_session(r.match))
        problem = r.match + " takes no session, so it cannot meet a session lock";
    else if ((r.action == "hang" || r.action == "starting" || r.action == "restoring" ||
              is_busy_state(r.action) || r.action == "unlock-lag" || r.action == "delay") &&
             !positive_number(r.argument, n))
        problem = r.action + " needs a number of seconds";
    else if (r.action == "version" && !parse_version(r.argument, v))
        problem = "version needs a text like 4.3.12r93733";
    else if (r.action == "rpc" && !r.argument.empty() && r.argument != "RPC_S_SERVER_UNAVAILABLE")
        problem = "rpc takes no argument or the Windows name RPC_S_SERVER_UNAVAILABLE";
    else if (r.action == "die" && signal_number(r.argument) == 0)
        problem = "die needs a signal like SEGV, KILL or ABRT";
    else if (r.action == "start-error" && r.argument.compare(0, 5, "VERR_") != 0 &&
             r.argument.compare(0, 5, "VINF_") != 0)
        problem = "start-error needs a status name like VERR_VMX_NO_VMX";
    return problem.empty();
}

bool rule_matches(const FaultRule& r, const Session& s) {
    if (r.match == "*") return true;
    size_t colon = r.match.find(':', 1);
    std::string command = colon == std::string::npos ? r.match : r.match.substr(0, colon);
    if (command != s.command) return false;
    if (colon == std::string::npos) return true;
    std::string word = r.match.substr(colon + 1);
    for (auto& a : s.rest)
        if (a == word) return true;
    return false;
}

}  // namespace

int signal_number(const std::string& name) {
    static const struct {
        const char* name;
        int number;
    } kSignals[] = {{"SEGV", SIGSEGV}, {"KILL", SIGKILL}, {"ABRT", SIGABRT}, {"BUS", SIGBUS},
                    {"TERM", SIGTERM}, {"INT", SIGINT},   {"HUP", SIGHUP},   {"PIPE", SIGPIPE}};
    for (auto& s : kSignals)
        if (name == s.name) return s.number;
    return 0;
}

bool parse_version(const std::string& text, Version& v) {
    int a = 0, b = 0, c = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &a, &b, &c) != 3) return false;
    v.major = a;
    v.minor = b;
    v.build = c;
    v.text = text;
    return true;
}

bool load_fault_rules(const std::string& path, std::vector<FaultRule>& rules, int& bad_line,
                      std::string& problem) {
    rules.clear();
    std::string text;
    if (!read_whole_file(path, text)) return true;
    size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        if (words.empty() || words[0][0] == '#') continue;
        bad_line = number;
        FaultRule r;
        r.text = line;
        r.line = number;
        r.match = words[0];
        if (words.size() < 2) {
            problem = "no action after '" + r.match + "'";
            return false;
        }
        r.action = words[1];
        size_t next = 2;
        // The counts "times=N" and "after=N" end the line, in either order.
        while (words.size() > next) {
            const std::string& last = words.back();
            bool is_times = last.compare(0, 6, "times=") == 0, is_after = last.compare(0, 6, "after=") == 0;
            if (!is_times && !is_after) break;
            std::string n = last.substr(6);
            char* end = nullptr;
            long t = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end || t < (is_times ? 1 : 0) || t > 1000000 ||
                (is_times ? r.times : r.after)) {
                problem = "bad count '" + last + "'";
                return false;
            }
            (is_times ? r.times : r.after) = static_cast<int>(t);
            words.pop_back();
        }
        char kind = argument_kind(r.action);
        if (kind == '?') {
            problem = "unknown action '" + r.action + "'";
            return false;
        }
        if (words.size() > next) r.argument = words[next++];
        if (kind == 'r' && r.argument.empty()) {
            problem = r.action + " needs an argument";
            return false;
        }
        if (kind == '-' && !r.argument.empty()) {
            problem = r.action + " takes no argument";
            return false;
        }
        if (words.size() > next) {
            problem = "unexpected '" + words[next] + "'";
            return false;
        }
        if (r.match.empty() || r.match == ":" || r.match.back() == ':') {
            problem = "bad match '" + r.match + "'";
            return false;
        }
        if (!check_argument(r, problem)) return false;
        rules.push_back(r);
    }
    bad_line = 0;
    return true;
}

double unlock_lag_seconds(const std::vector<FaultRule>& rules, const Session& s) {
    for (auto& r : rules)
        if (r.action == "unlock-lag" && rule_matches(r, s)) return std::atof(r.argument.c_str());
    return 0.5;
}

void apply_version_rules(const std::vector<FaultRule>& rules, Version& version) {
    for (auto& r : rules)
        if (r.action == "version") {
            parse_version(r.argument, version);
            return;
        }
}

bool check_rules_for_version(const std::vector<FaultRule>& rules, const Version& version, int& bad_line,
                             std::string& problem) {
    for (auto& r : rules) {
        if (r.action == "user-warning" && !version.at_least(7, 0, 16)) {
            bad_line = r.line;
            problem = "the user warning is printed from 7.0.16 on";
            return false;
        }
        if (r.action == "aborted-saved" && !version.at_least(7, 0, 0)) {
            bad_line = r.line;
            problem = "the state aborted-saved exists from 7.0 on";
            return false;
        }
        if (r.action != "start-error" || status_printed_by(r.argument, version.at_least(5, 0, 0))) continue;
        bad_line = r.line;
        problem = "VirtualBox " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                  std::to_string(version.build) + " never reports " + r.argument;
        return false;
    }
    return true;
}

void apply_fault_rules(const std::vector<FaultRule>& rules, Session& s) {
    FaultEffects& f = s.faults;
    for (auto& r : rules) {
        if (r.action == "version" || r.action == "unlock-lag" || !rule_matches(r, s)) continue;
        if (r.times || r.after) {
            // Counts the matching invocations: the first `after` pass, the next `times` (or all) act.
            int& seen = s.state.fault_used[r.text];
            if (r.times && seen >= r.after + r.times) continue;
            ++seen;
            s.state_dirty = true;
            if (seen <= r.after) continue;
        }
        const std::string& a = r.action;
        if (a == "fail" || a == "rpc" || a == "empty" || a == "die" || a == "flood") {
            if (f.failure.empty()) {
                f.failure = a;
                if (a == "fail") hex_code(r.argument, f.failure_code);
                if (a == "rpc") f.failure_code = r.argument.empty() ? CALL_FAILED : RPC_UNAVAILABLE;
                // The codes of a service that went away print as that event does.
                if (a == "fail" && (f.failure_code == CALL_FAILED || f.failure_code == RPC_UNAVAILABLE))
                    f.failure = "rpc";
                if (a == "die") f.die_signal = signal_number(r.argument);
            }
        } else if (a == "hang")
            f.hang_seconds += std::atof(r.argument.c_str());
        else if (a == "no-processor-count")
            f.no_processor_count = true;
        else if (a == "vboxdrv-warning")
            f.vboxdrv_warning = true;
        else if (a == "user-warning")
            f.user_warning = true;
        else if (a == "state")
            f.shown_state = r.argument;
        else if (a == "delay" && f.delay_seconds < 0)
            f.delay_seconds = std::atof(r.argument.c_str());
        else if (a == "cut-state")
            f.cut_state = true;
        else if (a == "aborted-saved")
            f.aborted_saved = true;
        else if (is_busy_state(a)) {
            f.hold_state = a;
            f.hold_seconds = std::atof(r.argument.c_str());
        } else if (a == "no-process-id")
            f.no_process_id = true;
        else if (a == "starting")
            f.starting_seconds = std::atof(r.argument.c_str());
        else if (a == "restoring")
            f.restoring_seconds = std::atof(r.argument.c_str());
        else if (a == "ignore")
            f.ignore = true;
        else if (a == "start-error")
            f.start_error = r.argument;
        else if (a == "extpack")
            f.extpack = true;
        else if (a == "stale-vm") {
            f.stale_vm = true;
            f.stale_vm_uuid = r.argument.empty() ? "0badc0de-0000-4000-8000-000000000001" : r.argument;
        }
    }
}

}  // namespace sim
