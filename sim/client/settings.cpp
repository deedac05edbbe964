// Reading the client's settings from the command line, a settings file and a script file.
// All three feed the same NAME=VALUE path, so every setting can come from any of them.

#include "sim/client/settings.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/text.h"
#include "sim/client/init_data_fields.h"

// For --help this text travels in `error` and main prints it on standard output; after a mistake
// main prints it on standard error below the reason.
const char* const CLIENT_USAGE =
    "usage: zarvo-client --slot DIR [--settings FILE] [--script FILE] [--action WHEN:WHAT]...\n"
    "                    [--set NAME=VALUE]... [--NAME VALUE]... [--] APPLICATION [ARGS...]\n"
    "See sim/client/README.md for the settings, the actions and the log format.\n";

// Starts from a full default record, so a setting needs to name only the fields it changes.
CLIENT_SETTINGS::CLIENT_SETTINGS() { default_init_data(init_data); }

namespace {

bool read_number(const std::string& text, double& out, double low) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = strtod(text.c_str(), &end);
    return *end == 0 && out >= low;
}

bool read_count(const std::string& text, int& out, long low) {
    if (text.empty()) return false;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (*end || value < low || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

bool valid_client_pid(const std::string& text) {
    if (text == "self" || text == "none" || text == "helper") return true;
    int pid = 0;
    return read_count(text, pid, 1);
}

std::string trimmed(std::string text) {
    trim_whitespace(text);
    return text;
}

bool add_action(CLIENT_SETTINGS& settings, const std::string& written, std::string& error) {
    ACTION action;
    if (!parse_action(written, action, error)) return false;
    if (action.verb == "set") {
        size_t equals = action.argument.find('=');
        CLIENT_SETTINGS scratch;
        if (equals == std::string::npos || !apply_setting(scratch, action.argument.substr(0, equals),
                                                          action.argument.substr(equals + 1), error)) {
            if (equals == std::string::npos) error = "action '" + written + "': set needs NAME=VALUE";
            return false;
        }
    }
    settings.actions.push_back(action);
    return true;
}

bool split_setting(const std::string& text, std::string& name, std::string& value) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    name = trimmed(text.substr(0, equals));
    value = trimmed(text.substr(equals + 1));
    return !name.empty();
}

}  // namespace

bool apply_setting(CLIENT_SETTINGS& s, const std::string& name, const std::string& value,
                   std::string& error) {
    bool ok = true;
    if (name == "slot") {
        s.slot_dir = value;
        ok = !value.empty();
    } else if (name == "segment") {
        ok = value == "sysv" || value == "mmap";
        s.mapped_segment = value == "mmap";
    } else if (name == "client_pid") {
        ok = valid_client_pid(value);
        if (ok) s.client_pid = value;
    } else if (name == "time_limit") {
        ok = read_number(value, s.time_limit, 0.1);
    } else if (name == "kill_grace") {
        ok = read_number(value, s.kill_grace, 0);
    } else if (name == "restarts") {
        ok = read_count(value, s.restarts, 0);
    } else if (name == "restart_scale") {
        ok = read_number(value, s.restart_scale, 0);
    } else if (name == "restart_max_delay") {
        ok = read_number(value, s.restart_max_delay, 0);
    } else if (name == "upload_status") {
        ok = read_count(value, s.upload_status, INT_MIN);
    } else if (name == "wss") {
        ok = read_number(value, s.wss, 0);
    } else if (name == "max_wss") {
        ok = read_number(value, s.max_wss, 0);
    } else if (name == "log") {
        s.log_path = value;
        ok = !value.empty();
    } else if (name == "summary") {
        s.summary_path = value;
        ok = !value.empty();
    } else if (name == "keep_dir") {
        s.keep_dir = value;
        ok = !value.empty();
    } else if (name == "echo") {
        ok = value == "0" || value == "1";
        s.echo = value == "1";
    } else if (name == "action") {
        return add_action(s, value, error);
    } else {
        bool known = false;
        if (set_init_data_field(s.init_data, name, value, known, error)) return true;
        if (!known) error = "unknown setting " + name;
        return false;
    }
    if (!ok) error = "bad value for " + name + ": '" + value + "'";
    return ok;
}

namespace {

// Hands each line of the file that is neither blank nor a # comment, trimmed,
// to handle(line, error); the first line it rejects ends the read, its number
// put before the error.
template <typename HANDLE>
bool for_each_line(const std::string& path, const char* kind, std::string& error, HANDLE handle) {
    std::ifstream in(path);
    if (!in) {
        error = std::string("cannot read ") + kind + " file " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        trim_whitespace(line);
        if (line.empty() || line[0] == '#') continue;
        if (!handle(line, error)) {
            error = path + " line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_settings_file(CLIENT_SETTINGS& settings, const std::string& path, std::string& error) {
    return for_each_line(path, "settings", error, [&](const std::string& line, std::string& why) {
        std::string name, value;
        if (!split_setting(line, name, value)) {
            why = "not NAME=VALUE";
            return false;
        }
        return apply_setting(settings, name, value, why);
    });
}

bool read_script_file(CLIENT_SETTINGS& settings, const std::string& path, std::string& error) {
    return for_each_line(path, "script", error, [&](const std::string& line, std::string& why) {
        return add_action(settings, line, why);
    });
}

bool parse_command_line(int argc, char** argv, CLIENT_SETTINGS& s, std::string& error, bool& help) {
    help = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.compare(0, 2, "--") != 0) break;
        if (arg == "--help") {
            help = true;
            error = CLIENT_USAGE;
            return false;
        }
        std::string name = arg.substr(2), value;
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = arg + " needs a value";
            return false;
        }
        for (char& c : name) c = c == '-' ? '_' : c;
        bool ok = true;
        if (name == "settings") {
            ok = read_settings_file(s, value, error);
        } else if (name == "script") {
            ok = read_script_file(s, value, error);
        } else if (name == "set") {
            std::string setting, setting_value;
            ok = split_setting(value, setting, setting_value);
            if (!ok) error = "--set needs NAME=VALUE";
            if (ok) ok = apply_setting(s, setting, setting_value, error);
        } else {
            ok = apply_setting(s, name, value, error);
        }
        if (!ok) return false;
    }
    for (; i < argc; ++i) s.command.push_back(argv[i]);

    if (s.slot_dir.empty()) {
        error = "--slot DIR is required";
        return false;
    }
    if (s.command.empty()) {
        error = "no application to start";
        return false;
    }
    return true;
}
