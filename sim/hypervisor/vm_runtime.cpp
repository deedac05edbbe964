#include "sim/hypervisor/vm_runtime.h"

#include <cstdio>
#include <cstdlib>

#include "sim/hypervisor/files.h"
#include "sim/hypervisor/token.h"

namespace sim {

namespace {

void position_line(std::string& out, const GuestPosition& p) {
    std::vector<std::string> f = {"position"};
    append_position_tokens(f, p);
    append_token_line(out, f);
}

template <typename F>
bool for_each_line(const std::string& path, F f) {
    std::string text;
    if (!read_whole_file(path, text)) return false;
    std::vector<std::string> t;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        if (split_tokens(text.substr(pos, eol - pos), t) && !t.empty()) f(t);
        pos = eol + 1;
    }
    return true;
}

}  // namespace

std::string launch_path(const std::string& home, const std::string& uuid) {
    return home + "/sim-vm-" + uuid + ".launch";
}

std::string report_path(const std::string& home, const std::string& uuid) {
    return home + "/sim-vm-" + uuid + ".report";
}

std::string cap_path(const std::string& home, const std::string& uuid) {
    return home + "/sim-vm-" + uuid + ".cap";
}

int read_cap(const std::string& home, const std::string& uuid) {
    std::string text;
    if (!read_whole_file(cap_path(home, uuid), text)) return 100;
    int cap = std::atoi(text.c_str());
    return cap >= 1 && cap <= 100 ? cap : 100;
}

std::string net_limit_path(const std::string& home, const std::string& uuid) {
    return home + "/sim-vm-" + uuid + ".net";
}

double read_net_limit(const std::string& home, const std::string& uuid) {
    std::string text;
    if (!read_whole_file(net_limit_path(home, uuid), text)) return 0;
    double limit = std::atof(text.c_str());
    return limit > 0 ? limit : 0;
}

bool write_launch(const std::string& home, const LaunchPlan& s) {
    std::string out;
    append_token_line(out, {"name", s.name});
    append_token_line(out, {"ostype", s.ostype});
    append_token_line(out, {"log", s.log_path});
    append_token_line(out, {"script", s.script_path});
    append_token_line(out, {"floppy", s.floppy_path});
    append_token_line(out, {"version", s.version_text});
    append_token_line(out, {"prefix", s.guest_prefix});
    for (auto& f : s.shared_folders) append_token_line(out, {"shared", f.first, f.second});
    position_line(out, s.position);
    append_token_line(out, {"started", std::to_string(s.started_us)});
    append_token_line(out, {"delay", std::to_string(s.delay_seconds)});
    if (s.no_process_id) append_token_line(out, {"no-process-id"});
    if (!s.start_error.empty()) append_token_line(out, {"start-error", s.start_error});
    if (!s.failure_text.empty())
        append_token_line(out, {"failure", s.failure_text, s.failure_status, s.failure_component,
                                std::to_string(s.failure_code)});
    return replace_file(launch_path(home, s.uuid), out);
}

bool read_launch(const std::string& home, const std::string& uuid, LaunchPlan& s) {
    s = LaunchPlan();
    s.uuid = uuid;
    return for_each_line(launch_path(home, uuid), [&](const std::vector<std::string>& t) {
        auto at = [&](size_t i) { return i < t.size() ? t[i] : std::string(); };
        const std::string& k = t[0];
        if (k == "name")
            s.name = at(1);
        else if (k == "ostype")
            s.ostype = at(1);
        else if (k == "log")
            s.log_path = at(1);
        else if (k == "script")
            s.script_path = at(1);
        else if (k == "floppy")
            s.floppy_path = at(1);
        else if (k == "version")
            s.version_text = at(1);
        else if (k == "prefix")
            s.guest_prefix = at(1);
        else if (k == "shared")
            s.shared_folders.emplace_back(at(1), at(2));
        else if (k == "position")
            read_position_tokens(t, 1, s.position);
        else if (k == "started")
            s.started_us = std::atoll(at(1).c_str());
        else if (k == "delay")
            s.delay_seconds = std::atof(at(1).c_str());
        else if (k == "no-process-id")
            s.no_process_id = true;
        else if (k == "start-error")
            s.start_error = at(1);
        else if (k == "failure") {
            s.failure_text = at(1);
            s.failure_status = at(2);
            s.failure_component = at(3);
            s.failure_code = static_cast<uint32_t>(std::strtoul(at(4).c_str(), nullptr, 10));
        }
    });
}

bool write_report(const std::string& home, const std::string& uuid, const RuntimeReport& r) {
    std::string out;
    if (r.ready) append_token_line(out, {"ready"});
    if (r.failed) append_token_line(out, {"failed"});
    position_line(out, r.position);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.0f", r.received);
    append_token_line(out, {"received", buf});
    std::snprintf(buf, sizeof(buf), "%.0f", r.transmitted);
    append_token_line(out, {"transmitted", buf});
    return replace_file(report_path(home, uuid), out);
}

bool read_report(const std::string& home, const std::string& uuid, RuntimeReport& r) {
    r = RuntimeReport();
    return for_each_line(report_path(home, uuid), [&](const std::vector<std::string>& t) {
        if (t[0] == "ready")
            r.ready = true;
        else if (t[0] == "failed")
            r.failed = true;
        else if (t[0] == "position")
            read_position_tokens(t, 1, r.position);
        else if (t[0] == "received" && t.size() > 1)
            r.received = std::atof(t[1].c_str());
        else if (t[0] == "transmitted" && t.size() > 1)
            r.transmitted = std::atof(t[1].c_str());
    });
}

namespace {
struct StatusText {
    const char* status;
    int number;
    const char* text;      // 5.0 and later
    const char* old_text;  // 4.x
    // Which releases print the name: 0 either era, 4 only 4.x, 5 only 5.0 and later.
    int era;
};
// Searched from the top by exact name. Entries limited to one era still fill in both texts, since
// power_up_failure_text does not look at era.
const StatusText kStatus[] = {
    {"VERR_VMX_NO_VMX", -4009, "VT-x is not available", "VT-x is not available.", 0},
    {"VERR_VMX_MSR_VMX_DISABLED", -4029, "VT-x is disabled in the BIOS", "VT-x is disabled in the BIOS.", 5},
    {"VERR_VMX_MSR_ALL_VMX_DISABLED", -4028, "VT-x is disabled in the BIOS for all CPU modes",
     "VT-x is disabled in the BIOS for all CPU modes.", 5},
    {"VERR_VMX_MSR_LOCKING_FAILED", -4013, "Failed to lock VT-x features while trying to enable VT-x",
     "Failed to lock VT-x features while trying to enable VT-x.", 5},
    {"VERR_VMX_MSR_LOCKED_OR_DISABLED", -4013, "VT-x features locked or unavailable in MSR",
     "VT-x features locked or unavailable in MSR.", 4},
    {"VERR_VMX_MSR_ALL_VMXON_DISABLED", -4028, "VT-x is disabled in the BIOS for all CPU modes",
     "VT-x is disabled in the BIOS for all CPU modes.", 4},
    {"VERR_VMX_IN_VMX_ROOT_MODE", -4011, "VT-x is being used by another hypervisor",
     "VT-x is being used by another hypervisor.", 0},
    {"VERR_SVM_NO_SVM", -4052, "AMD-V is not available", "AMD-V is not available.", 0},
    {"VERR_SVM_DISABLED", -4053, "AMD-V is disabled in the BIOS", "AMD-V is disabled in the BIOS.", 0},
    {"VERR_SVM_IN_USE", -4054, "AMD-V is being used by another hypervisor",
     "AMD-V is being used by another hypervisor.", 0},
    {"VERR_EM_NO_MEMORY", -1114, "Failed to start VM execution", "Failed to start VM execution.", 0},
    {"VERR_NO_MEMORY", -8, "Failed to start VM execution", "Failed to start VM execution.", 0},
};
}  // namespace

bool status_printed_by(const std::string& status, bool version_5_or_later) {
    for (auto& s : kStatus)
        if (status == s.status) return s.era == 0 || s.era == (version_5_or_later ? 5 : 4);
    return true;
}

std::string power_up_failure_text(const std::string& status, bool old_texts) {
    for (auto& s : kStatus)
        if (status == s.status) return std::string(old_texts ? s.old_text : s.text) + " (" + status + ")";
    return "Failed to power up the virtual machine (" + status + ")";
}

int status_number(const std::string& status) {
    for (auto& s : kStatus)
        if (status == s.status) return s.number;
    return -1;
}

}  // namespace sim
