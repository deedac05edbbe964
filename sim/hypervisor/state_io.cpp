// The state file: one record per line, every field a quoted token (token.h).
//   sim-state 1
//   service <start_ms>
//   fault <rule text> <count>
//   medium <uuid> <kind> <path>
//   machine <uuid>            ... machine record lines ...   end
#include <cstdlib>

#include "sim/hypervisor/model.h"
#include "sim/hypervisor/token.h"

namespace sim {

namespace {

// Takes the widest signed type, so the int and millisecond fields share one decimal form that atoi
// and to_ll read back.
std::string num(long long v) { return std::to_string(v); }

// Text that does not start with a number gives 0, because atoll reports no error; a damaged time
// or limit therefore loads as 0 instead of failing the parse.
long long to_ll(const std::string& s) { return std::atoll(s.c_str()); }

}  // namespace

std::string format_machine_records(const Machine& m) {
    std::string out;
    append_token_line(out, {"name", m.name});
    append_token_line(out, {"dir", m.dir});
    append_token_line(out, {"ostype", m.ostype});
    for (auto& s : m.settings) append_token_line(out, {"set", s.first, s.second});
    for (auto& r : m.nat_rules)
        for (auto& rule : r.second) append_token_line(out, {"natpf", num(r.first), rule});
    for (auto& c : m.controllers)
        append_token_line(out, {"ctl", c.name, c.bus, c.model, num(c.port_count), c.host_io_cache ? "1" : "0",
                                c.bootable ? "1" : "0"});
    for (auto& a : m.attachments)
        append_token_line(out, {"att", a.controller, num(a.port), num(a.device), a.type, a.medium});
    for (auto& b : m.bandwidth_groups) append_token_line(out, {"bwg", b.name, b.type, num(b.limit)});
    for (auto& s : m.shared_folders)
        append_token_line(out, {"sf", s.name, s.host_path, s.readonly ? "1" : "0", s.automount ? "1" : "0"});
    for (auto& s : m.snapshots) {
        std::vector<std::string> f = {
            "snap", s.uuid, s.parent, s.name, s.description, num(s.time_ms), s.online ? "1" : "0"};
        append_position_tokens(f, s.position);
        append_token_line(out, f);
        for (auto& a : s.attachments)
            append_token_line(
                out, {"snapatt", s.uuid, a.controller, num(a.port), num(a.device), a.type, a.medium});
    }
    if (!m.current_snapshot.empty()) append_token_line(out, {"current", m.current_snapshot});
    append_token_line(out, {"state", m.state, num(m.state_change_ms)});
    if (m.pid) append_token_line(out, {"pid", num(m.pid), std::to_string(m.pid_start), num(m.started_us)});
    if (!m.busy_state.empty()) append_token_line(out, {"busy", m.busy_state, num(m.busy_until_ms)});
    if (m.session_ended_ms) append_token_line(out, {"unlocked", num(m.session_ended_ms)});
    if (m.state == "saved") {
        std::vector<std::string> f = {"saved"};
        append_position_tokens(f, m.saved);
        append_token_line(out, f);
    }
    if (!m.state_file.empty()) append_token_line(out, {"statefile", m.state_file});
    return out;
}

bool parse_machine_record(const std::vector<std::string>& t, Machine& m) {
    if (t.empty()) return false;
    const std::string& k = t[0];
    auto at = [&](size_t i) { return i < t.size() ? t[i] : std::string(); };
    if (k == "name")
        m.name = at(1);
    else if (k == "dir")
        m.dir = at(1);
    else if (k == "ostype")
        m.ostype = at(1);
    else if (k == "set")
        m.settings[at(1)] = at(2);
    else if (k == "natpf")
        m.nat_rules[std::atoi(at(1).c_str())].push_back(at(2));
    else if (k == "ctl") {
        StorageController c;
        c.name = at(1);
        c.bus = at(2);
        c.model = at(3);
        c.port_count = std::atoi(at(4).c_str());
        c.host_io_cache = at(5) == "1";
        c.bootable = at(6) == "1";
        m.controllers.push_back(c);
    } else if (k == "att") {
        Attachment a;
        a.controller = at(1);
        a.port = std::atoi(at(2).c_str());
        a.device = std::atoi(at(3).c_str());
        a.type = at(4);
        a.medium = at(5);
        m.attachments.push_back(a);
    } else if (k == "bwg") {
        m.bandwidth_groups.push_back({at(1), at(2), to_ll(at(3))});
    } else if (k == "sf") {
        m.shared_folders.push_back({at(1), at(2), at(3) == "1", at(4) == "1"});
    } else if (k == "snap") {
        Snapshot s;
        s.uuid = at(1);
        s.parent = at(2);
        s.name = at(3);
        s.description = at(4);
        s.time_ms = to_ll(at(5));
        s.online = at(6) == "1";
        read_position_tokens(t, 7, s.position);
        m.snapshots.push_back(s);
    } else if (k == "snapatt") {
        for (auto& sn : m.snapshots)
            if (sn.uuid == at(1))
                sn.attachments.push_back(
                    {at(2), std::atoi(at(3).c_str()), std::atoi(at(4).c_str()), at(5), at(6)});
    } else if (k == "current")
        m.current_snapshot = at(1);
    else if (k == "state") {
        m.state = at(1);
        m.state_change_ms = to_ll(at(2));
    } else if (k == "pid") {
        m.pid = std::atoi(at(1).c_str());
        m.pid_start = std::strtoull(at(2).c_str(), nullptr, 10);
        m.started_us = to_ll(at(3));
    } else if (k == "busy") {
        m.busy_state = at(1);
        m.busy_until_ms = to_ll(at(2));
    } else if (k == "unlocked") {
        m.session_ended_ms = to_ll(at(1));
    } else if (k == "saved")
        read_position_tokens(t, 1, m.saved);
    else if (k == "statefile")
        m.state_file = at(1);
    else
        return false;
    return true;
}

std::string format_state(const State& s) {
    std::string out = "sim-state 1\n";
    append_token_line(out, {"service", num(s.service_start_ms)});
    for (auto& f : s.fault_used) append_token_line(out, {"fault", f.first, num(f.second)});
    for (auto& m : s.media) append_token_line(out, {"medium", m.uuid, m.kind, m.path});
    for (auto& m : s.machines) {
        append_token_line(out, {"machine", m.uuid});
        out += format_machine_records(m);
        out += "end\n";
    }
    return out;
}

bool parse_state(const std::string& text, State& s, std::string& problem) {
    s = State();
    size_t pos = 0;
    int number = 0;
    Machine* current = nullptr;
    std::vector<std::string> t;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string l = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (number == 1) {
            if (l != "sim-state 1") {
                problem = "not a state file";
                return false;
            }
            continue;
        }
        if (!split_tokens(l, t)) {
            problem = "bad quoting in line " + std::to_string(number);
            return false;
        }
        if (t.empty()) continue;
        if (current) {
            if (t[0] == "end")
                current = nullptr;
            else if (!parse_machine_record(t, *current)) {
                problem = "unknown machine record in line " + std::to_string(number);
                return false;
            }
            continue;
        }
        if (t[0] == "service" && t.size() == 2)
            s.service_start_ms = to_ll(t[1]);
        else if (t[0] == "fault" && t.size() == 3)
            s.fault_used[t[1]] = std::atoi(t[2].c_str());
        else if (t[0] == "medium" && t.size() == 4)
            s.media.push_back({t[1], t[2], t[3]});
        else if (t[0] == "machine" && t.size() == 2) {
            s.machines.emplace_back();
            current = &s.machines.back();
            current->uuid = t[1];
        } else {
            problem = "unknown record in line " + std::to_string(number);
            return false;
        }
    }
    if (current) {
        problem = "unterminated machine record";
        return false;
    }
    return true;
}

}  // namespace sim
