// Parsing of timed actions. Verbs are checked here, so a script mistake ends the client before
// anything is started instead of in the middle of a run.

#include "sim/client/actions.h"

#include <cstdlib>
#include <cstring>

#include "sim/client/signal_names.h"

namespace {

bool read_seconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = strtod(text.c_str(), &end);
    return end && *end == 0 && out >= 0;
}

enum class ARGUMENT { NONE, OPTIONAL, REQUIRED };

struct VERB {
    const char* name;
    ARGUMENT argument;
};

const VERB VERBS[] = {
    {"suspend", ARGUMENT::NONE},
    {"resume", ARGUMENT::NONE},
    {"quit", ARGUMENT::NONE},
    {"abort", ARGUMENT::NONE},
    {"network_available", ARGUMENT::NONE},
    {"reread", ARGUMENT::NONE},
    {"set", ARGUMENT::REQUIRED},
    {"network_suspend", ARGUMENT::NONE},
    {"network_resume", ARGUMENT::NONE},
    {"stop_heartbeats", ARGUMENT::NONE},
    {"start_heartbeats", ARGUMENT::NONE},
    {"trickle_down", ARGUMENT::OPTIONAL},
    {"upload_status", ARGUMENT::NONE},
    {"kill_client_pid", ARGUMENT::NONE},
    {"exit", ARGUMENT::NONE},
    {"signal", ARGUMENT::REQUIRED},
    {"send", ARGUMENT::REQUIRED},
};

}  // namespace

bool parse_action(const std::string& written, ACTION& out, std::string& error) {
    size_t split = written.find_first_of(": ");
    if (split == std::string::npos) {
        error = "action '" + written + "' is not WHEN:WHAT";
        return false;
    }
    std::string when = written.substr(0, split);
    std::string what = written.substr(split + 1);
    while (!what.empty() && what[0] == ' ') what.erase(0, 1);

    ACTION action;
    const std::string status_prefix = "status+", checkpoint_prefix = "checkpoint+";
    if (when.compare(0, status_prefix.size(), status_prefix) == 0) {
        action.after_status = true;
        when.erase(0, status_prefix.size());
    } else if (when.compare(0, checkpoint_prefix.size(), checkpoint_prefix) == 0) {
        action.after_checkpoint = true;
        when.erase(0, checkpoint_prefix.size());
    }
    if (!read_seconds(when, action.at)) {
        error = "action '" + written + "': WHEN must be seconds, status+SECONDS or checkpoint+SECONDS";
        return false;
    }

    size_t colon = what.find(':');
    action.verb = what.substr(0, colon);
    bool has_argument = colon != std::string::npos;
    if (has_argument) action.argument = what.substr(colon + 1);
    action.text = what;

    for (const VERB& verb : VERBS) {
        if (action.verb != verb.name) continue;
        if (verb.argument == ARGUMENT::NONE && has_argument) {
            error = "action '" + written + "': " + action.verb + " takes no argument";
            return false;
        }
        if (verb.argument == ARGUMENT::REQUIRED && action.argument.empty()) {
            error = "action '" + written + "': " + action.verb + " needs an argument";
            return false;
        }
        if (action.verb == "trickle_down" && has_argument &&
            (action.argument.find("trickle_down") == std::string::npos ||
             action.argument.find('/') != std::string::npos)) {
            error = "action '" + written + "': the file name must hold trickle_down and no '/'";
            return false;
        }
        if (action.verb == "signal" && signal_number(action.argument) == 0) {
            error = "action '" + written + "': unknown signal " + action.argument;
            return false;
        }
        if (action.verb == "send") {
            std::string channel = action.argument.substr(0, action.argument.find(':'));
            if ((channel != "client_requests" && channel != "heartbeat" && channel != "trickle_down") ||
                action.argument.find(':') == std::string::npos) {
                error =
                    "action '" + written + "': send needs client_requests, heartbeat or trickle_down:TEXT";
                return false;
            }
        }
        out = action;
        return true;
    }
    error = "action '" + written + "': unknown action " + action.verb;
    return false;
}
