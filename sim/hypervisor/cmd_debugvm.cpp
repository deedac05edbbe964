// debugvm <vm> statistics: the network byte counters of the running guest.
#include <cstdio>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

namespace {

bool wildcard_match(const char* p, const char* t) {
    if (*p == '\0') return *t == '\0';
    if (*p == '*') return wildcard_match(p + 1, t) || (*t && wildcard_match(p, t + 1));
    if (*t == '\0') return false;
    return (*p == '?' || *p == *t) && wildcard_match(p + 1, t + 1);
}

bool pattern_match(const std::string& patterns, const std::string& name) {
    if (patterns.empty()) return true;
    size_t pos = 0;
    while (pos <= patterns.size()) {
        size_t bar = patterns.find('|', pos);
        if (bar == std::string::npos) bar = patterns.size();
        if (wildcard_match(patterns.substr(pos, bar - pos).c_str(), name.c_str())) return true;
        pos = bar + 1;
    }
    return false;
}

}  // namespace

int cmd_debugvm(Session& s, const Args& a) {
    if (a.size() < 2) return syntax_error(s, a.empty() ? "Not enough parameters" : "No subcommand specified");
    if (a[1] != "statistics") return syntax_error(s, "Unknown subcommand: " + a[1]);
    std::string pattern;
    bool have_pattern = false;
    for (size_t i = 2; i < a.size(); ++i) {
        if (a[i] == "--pattern" || a[i] == "-p") {
            if (have_pattern) return syntax_error(s, "Multiple --pattern options are not permitted");
            if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option --pattern");
            pattern = a[++i];
            have_pattern = true;
        } else if (a[i] == "--reset" || a[i] == "-r" || a[i] == "--descriptions" || a[i] == "-d") {
        } else
            return syntax_error(s, "Unknown option: " + a[i], true);
    }
    Machine* m = find_machine(s, a[0]);
    if (!m) return machine_not_found(s, a[0], "VBoxManageDebugVM.cpp", 1140);
    if (!is_online(*m)) {
        if (s.version.at_least(5, 1, 0))
            return plain_error("Machine '" + a[0] + "' is not currently running.");
        ApiError e;
        e.text = "The console is not powered up";
        e.code = ACCESS_DENIED;
        e.component = component(s, "Console");
        e.interface_name = "IConsole";
        e.context = "ptrConsole->COMGETTER(Debugger)(ptrDebugger.asOutParam())";
        e.file = "VBoxManageDebugVM.cpp";
        e.line = 1160;
        return api_error(s, e);
    }
    RuntimeReport r;
    read_report(s.home, m->uuid, r);
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
    bool modern = s.version.at_least(6, 1, 0);
    int instance = 0;
    for (int nic = 1; nic <= 8; ++nic) {
        std::string mode = m->setting("nic" + std::to_string(nic));
        if (mode.empty() || mode == "none") continue;
        // All traffic is counted on the first adapter; the others report zero.
        double rx = instance == 0 ? r.received : 0, tx = instance == 0 ? r.transmitted : 0;
        std::string dev = modern ? "e1000#" + std::to_string(instance) : "E1k" + std::to_string(instance);
        char value[64];
        struct Counter {
            std::string name;
            double value;
        };
        std::vector<Counter> counters = {{"/Devices/" + dev + "/ReceiveBytes", rx},
                                         {"/Devices/" + dev + "/TransmitBytes", tx}};
        if (modern) {
            counters.push_back({"/Public/NetAdapter/" + std::to_string(nic - 1) + "/BytesReceived", rx});
            counters.push_back({"/Public/NetAdapter/" + std::to_string(nic - 1) + "/BytesTransmitted", tx});
        } else if (s.version.at_least(4, 3, 0)) {
            counters.push_back({"/Public/Net/" + dev + "/BytesReceived", rx});
            counters.push_back({"/Public/Net/" + dev + "/BytesTransmitted", tx});
        }
        for (auto& c : counters) {
            if (!pattern_match(pattern, c.name)) continue;
            std::snprintf(value, sizeof(value), "%.0f", c.value);
            o += "<Counter c=\"" + std::string(value) + "\" unit=\"bytes\" name=\"" + c.name + "\"/>\n";
        }
        ++instance;
    }
    o += "</Statistics>\n\n";
    out(o);
    return 0;
}

}  // namespace sim
