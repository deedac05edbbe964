// modifyvm: settings of a stopped machine. All options are checked on a copy first, so a bad
// one leaves the machine as it was (VirtualBox discards unsaved changes the same way).
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "sim/hypervisor/commands.h"

namespace sim {

namespace {

// Applies a list of option and value pairs to a machine that is neither online nor saved.
// cmd_modifyvm finds the machine, copies it, and looks up each word in the option table, whose
// kind selects how the value is checked and stored. Changes collect in the copy, which replaces
// the registered machine only after the last option and the name check have passed. Port-forward
// rules take their own route, through helpers that normalise, add or delete them in the adapter's
// rule list. Helpers that report an error return its exit status, with 0 meaning success.
enum Kind { ON_OFF, NUMBER, TEXT, CHOICE, BOOT, NIC, SERIAL, NATPF };

struct Option {
    const char* name;  // without the index of indexed options
    const char* key;   // settings key (index appended for indexed options)
    Kind kind;
    bool indexed;
    int max_index;
    const char* choices;  // CHOICE: values separated by '|'
    int since_major, since_minor;
};

const Option kOptions[] = {
    {"--description", "description", TEXT, false, 0, nullptr, 4, 3},
    {"--name", "name", TEXT, false, 0, nullptr, 0, 0},
    {"--ostype", "ostype", TEXT, false, 0, nullptr, 0, 0},
    {"--memory", "memory", NUMBER, false, 0, nullptr, 0, 0},
    {"--cpus", "cpus", NUMBER, false, 0, nullptr, 0, 0},
    {"--cpuexecutioncap", "cpuexecutioncap", NUMBER, false, 0, nullptr, 0, 0},
    {"--acpi", "acpi", ON_OFF, false, 0, nullptr, 0, 0},
    {"--ioapic", "ioapic", ON_OFF, false, 0, nullptr, 0, 0},
    {"--hwvirtex", "hwvirtex", ON_OFF, false, 0, nullptr, 0, 0},
    {"--usb", "usb", ON_OFF, false, 0, nullptr, 0, 0},
    {"--usbohci", "usb", ON_OFF, false, 0, nullptr, 0, 0},
    {"--vrde", "vrde", ON_OFF, false, 0, nullptr, 0, 0},
    {"--vrdeextpack", "vrdeextpack", TEXT, false, 0, nullptr, 0, 0},
    {"--vrdeauthlibrary", "vrdeauthlibrary", TEXT, false, 0, nullptr, 0, 0},
    {"--vrdeauthtype", "vrdeauthtype", CHOICE, false, 0, "null|external|guest", 0, 0},
    {"--vrdeport", "vrdeport", TEXT, false, 0, nullptr, 0, 0},
    {"--vrdeaddress", "vrdeaddress", TEXT, false, 0, nullptr, 0, 0},
    {"--audio", "audio", CHOICE, false, 0, "none|null|oss|alsa|pulse|dsound|coreaudio|default", 0, 0},
    {"--clipboard", "clipboard", CHOICE, false, 0, "disabled|hosttoguest|guesttohost|bidirectional", 0, 0},
    {"--clipboard-mode", "clipboard", CHOICE, false, 0, "disabled|hosttoguest|guesttohost|bidirectional", 6,
     1},
    {"--draganddrop", "draganddrop", CHOICE, false, 0, "disabled|hosttoguest|guesttohost|bidirectional", 0,
     0},
    {"--boot", "boot", BOOT, true, 4, nullptr, 0, 0},
    {"--nic", "nic", NIC, true, 8, nullptr, 0, 0},
    {"--cableconnected", "cableconnected", ON_OFF, true, 8, nullptr, 0, 0},
    {"--natdnsproxy", "natdnsproxy", ON_OFF, true, 8, nullptr, 0, 0},
    {"--bridgeadapter", "bridgeadapter", TEXT, true, 8, nullptr, 0, 0},
    {"--nicspeed", "nicspeed", NUMBER, true, 8, nullptr, 0, 0},
    {"--nicbandwidthgroup", "nicbandwidthgroup", TEXT, true, 8, nullptr, 4, 2},
    {"--natpf", "natpf", NATPF, true, 8, nullptr, 0, 0},
    {"--uart", "uart", SERIAL, true, 4, nullptr, 0, 0},
    {"--lpt", "lpt", SERIAL, true, 2, nullptr, 0, 0},
};

bool in_choices(const char* choices, const std::string& v, std::string& canonical) {
    std::string all = choices;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t bar = all.find('|', pos);
        if (bar == std::string::npos) bar = all.size();
        std::string c = all.substr(pos, bar - pos);
        if (strcasecmp(c.c_str(), v.c_str()) == 0) {
            canonical = c;
            return true;
        }
        pos = bar + 1;
    }
    return false;
}

// Finds the option for a command-line word; index receives the glued index (0 if none).
const Option* find_option(const std::string& word, int& index) {
    for (auto& o : kOptions) {
        std::string name = o.name;
        if (!o.indexed) {
            if (word == name) {
                index = 0;
                return &o;
            }
            continue;
        }
        if (word.compare(0, name.size(), name) != 0 || word.size() == name.size()) continue;
        std::string digits = word.substr(name.size());
        bool all_digits = true;
        for (char c : digits) all_digits = all_digits && isdigit(static_cast<unsigned char>(c));
        if (!all_digits) continue;
        index = std::atoi(digits.c_str());
        return &o;
    }
    return nullptr;
}

// Without a comma find returns npos, and the whole string is taken as the name.
std::string rule_name(const std::string& rule) { return rule.substr(0, rule.find(',')); }

// Checks "name,proto,hostip,hostport,guestip,guestport"; an empty name becomes proto_hostport_guestport.
bool normalise_rule(const std::string& rule, std::string& out) {
    std::vector<std::string> f = nat_rule_fields(rule);
    long long hp = 0, gp = 0;
    if (f.size() != 6 || (f[1] != "tcp" && f[1] != "udp") || !parse_uint(f[3], hp) || !parse_uint(f[5], gp) ||
        hp > 65535 || gp > 65535)
        return false;
    if (f[0].empty()) f[0] = f[1] + "_" + f[3] + "_" + f[5];
    out = f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[4] + "," + f[5];
    return true;
}

int invalid_argument(Session& s, const std::string& text) {
    ApiError e;
    e.text = text;
    e.code = INVALID_ARG;
    e.component = component(s, "Machine");
    e.interface_name = "IMachine";
    e.context = "sessionMachine->SaveSettings()";
    e.file = "VBoxManageModifyVM.cpp";
    e.line = 3105;
    return api_error(s, e);
}

// --natpf<n> delete NAME: 0, or the exit status of the error printed.
int delete_nat_rule(Session& s, std::vector<std::string>& rules, const std::string& name) {
    for (auto r = rules.begin(); r != rules.end(); ++r) {
        if (rule_name(*r) == name) {
            rules.erase(r);
            return 0;
        }
    }
    return invalid_argument(s, "A NAT rule of this name does not exist");
}

// --natpf<n> RULE: 0, or the exit status of the error printed.
int add_nat_rule(Session& s, std::vector<std::string>& rules, const std::string& written) {
    std::string rule;
    if (!normalise_rule(written, rule)) return syntax_error(s, "Invalid port-forward rule '" + written + "'");
    for (auto& existing : rules)
        if (rule_name(existing) == rule_name(rule))
            return invalid_argument(s, "A NAT rule of this name already exists");
    rules.push_back(rule);
    return 0;
}

// The largest RAM size the emulated version accepts, in MB (64-bit hosts).
long long max_ram_mb(const Session& s) { return s.version.at_least(6, 0, 0) ? 2097152 : 1048576; }

// A value VirtualBox's setter refuses; "" when it takes it.
std::string out_of_range(const Session& s, const std::string& key, long long n) {
    auto range = [&](const std::string& what, long long low, long long high, const std::string& unit) {
        if (n >= low && n <= high) return std::string();
        return what + ": " + std::to_string(n) + unit + " (must be in range [" + std::to_string(low) + ", " +
               std::to_string(high) + "]" + unit + ")";
    };
    if (key == "memory") return range("Invalid RAM size", 4, max_ram_mb(s), " MB");
    if (key == "cpus") return range("Invalid virtual CPU count", 1, 32, "");
    if (key == "cpuexecutioncap") return range("Invalid CPU execution cap value", 1, 100, "");
    return "";
}

}  // namespace

// As VirtualBox: the machine is looked up and locked first, then each option is applied in turn.
int cmd_modifyvm(Session& s, const Args& a) {
    if (a.size() < 2) return syntax_error(s, "Not enough parameters");
    Machine* target = find_machine(s, a[0]);
    if (!target) return machine_not_found(s, a[0], "VBoxManageModifyVM.cpp", 572);
    if (is_online(*target)) return session_locked(s, *target, "VBoxManageModifyVM.cpp");
    if (target->state == "saved") return not_mutable(s, *target, "VBoxManageModifyVM.cpp");
    Machine m = *target;
    std::string warnings;
    for (size_t i = 1; i < a.size(); ++i) {
        int index = 0;
        const Option* o = find_option(a[i], index);
        if (!o || !s.version.at_least(o->since_major, o->since_minor, 0))
            return syntax_error(s, "Unknown option: " + a[i], true);
        if (o->indexed && (index < 1 || index > o->max_index))
            return syntax_error(s, "Invalid option index " + std::to_string(index) + " for " + a[i]);
        if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option " + a[i]);
        std::string v = a[++i];
        std::string key = o->key + (o->indexed ? std::to_string(index) : std::string());
        std::string canonical;
        long long number = 0;
        bool flag = false;
        switch (o->kind) {
            case ON_OFF:
                if (!parse_on_off(v, flag)) return syntax_error(s, "Unknown option: " + v, true);
                m.settings[key] = v;
                break;
            case NUMBER:
                if (!parse_uint(v, number))
                    return syntax_error(s, a[i - 1] + ": The value is not a number: '" + v + "'");
                if (!out_of_range(s, o->key, number).empty())
                    return invalid_argument(s, out_of_range(s, o->key, number));
                m.settings[key] = std::to_string(number);
                break;
            case TEXT:
                if (key.compare(0, 17, "nicbandwidthgroup") == 0) {
                    // An adapter is bound to a network group of the machine, or unbound with "none".
                    bool known = v == "none";
                    for (auto& g : m.bandwidth_groups)
                        if (g.name == v && g.type == "Network") known = true;
                    if (!known)
                        return invalid_argument(s, "Could not find a bandwidth group named '" + v + "'");
                    if (v == "none")
                        m.settings.erase(key);
                    else
                        m.settings[key] = v;
                } else if (key == "name")
                    m.name = v;
                else if (key == "ostype") {
                    if (!canonical_os_type(v, canonical))
                        return invalid_argument(s, "Guest OS type '" + v + "' is invalid");
                    m.ostype = canonical;
                } else
                    m.settings[key] = v;
                break;
            case CHOICE:
                if (!in_choices(o->choices, v, canonical))
                    return syntax_error(s, "Invalid " + std::string(o->name) + " argument '" + v + "'");
                m.settings[key] = canonical;
                if (key == "audio" && s.version.at_least(7, 0, 0))
                    warnings +=
                        "Warning: --audio is deprecated and will be removed soon. Use --audio-driver "
                        "instead!\n";
                break;
            case BOOT:
                if (!in_choices("none|floppy|dvd|disk|net", v, canonical))
                    return syntax_error(s, "Invalid boot device '" + v + "'");
                m.settings[key] = canonical;
                break;
            case NIC:
                if (strcasecmp(v.c_str(), "hostif") == 0) v = "bridged";
                if (!in_choices("none|null|nat|bridged|intnet|hostonly|generic|natnetwork", v, canonical))
                    return syntax_error(
                        s, "Invalid type '" + v + "' specified for NIC " + std::to_string(index));
                m.settings[key] = canonical;
                break;
            case SERIAL:
                if (v == "off" || v == "disable")
                    m.settings[key] = "off";
                else {
                    if (i + 1 >= a.size())
                        return syntax_error(s, "Missing the 2nd value for option " + a[i - 1]);
                    m.settings[key] = v + "," + a[++i];
                }
                break;
            case NATPF:
                if (v == "delete") {
                    if (i + 1 >= a.size())
                        return syntax_error(s, "Missing the 2nd value for option " + a[i - 1]);
                    if (int status = delete_nat_rule(s, m.nat_rules[index], a[++i])) return status;
                } else if (int status = add_nat_rule(s, m.nat_rules[index], v)) {
                    return status;
                }
                break;
        }
    }
    if (m.name != target->name) {
        for (auto& other : s.state.machines)
            if (other.uuid != m.uuid && other.name == m.name)
                return invalid_argument(s, "A machine named '" + m.name + "' already exists");
    }
    if (!warnings.empty()) err(warnings);
    *target = m;
    touch(s, *target);
    return 0;
}

}  // namespace sim
