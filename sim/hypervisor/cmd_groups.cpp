// Per-machine lists: bandwidthctl and sharedfolder.
#include <strings.h>

#include <cstdlib>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

namespace {

// "<n>[k|m|g|K|M|G]": no suffix is MiB/s, upper case 1024-based bytes, lower case bits.
bool parse_limit(const std::string& v, long long& bytes, std::string& problem) {
    size_t digits = 0;
    while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
    if (digits == 0 || digits > 15) {
        problem = "Invalid bandwidth limit '" + v + "'";
        return false;
    }
    long long n = std::atoll(v.substr(0, digits).c_str());
    std::string suffix = v.substr(digits);
    if (suffix.empty())
        bytes = n * 1024 * 1024;
    else if (suffix == "K")
        bytes = n * 1024;
    else if (suffix == "M")
        bytes = n * 1024 * 1024;
    else if (suffix == "G")
        bytes = n * 1024 * 1024 * 1024;
    else if (suffix == "k")
        bytes = n * 125;
    else if (suffix == "m")
        bytes = n * 125000;
    else if (suffix == "g")
        bytes = n * 125000000;
    else {
        problem = "Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G";
        return false;
    }
    return true;
}

BandwidthGroup* find_group(Machine& m, const std::string& name) {
    for (auto& b : m.bandwidth_groups)
        if (b.name == name) return &b;
    return nullptr;
}

int group_error(Session& s, const std::string& text, uint32_t code) {
    ApiError e;
    e.text = text;
    e.code = code;
    e.component = component(s, "BandwidthControl");
    e.interface_name = "IBandwidthControl";
    e.context = "bwCtrl->CreateBandwidthGroup(name.raw(), enmType, (LONG64)cMaxBytesPerSec)";
    e.file = "VBoxManageBandwidthControl.cpp";
    e.line = 150;
    return api_error(s, e);
}

std::string human_limit(const Session& s, long long bytes) {
    if (bytes == 0) return "none (disabled)";
    bool seven = s.version.at_least(7, 0, 0);
    if (bytes % 125 == 0 && bytes % 1024 != 0) {
        long long bits = bytes / 125;
        std::string unit = seven ? " Kbps" : " kbits/sec";
        if (bits % 1000 == 0) bits /= 1000, unit = seven ? " Mbps" : " mbits/sec";
        return std::to_string(bits) + unit + " (" + std::to_string(bytes) +
               (seven ? " bytes/s)" : " bytes/sec)");
    }
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + (seven ? " MiB/s" : " Mbytes/sec");
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + (seven ? " KiB/s" : " Kbytes/sec");
    return std::to_string(bytes) + (seven ? " bytes/s" : " bytes/sec");
}

}  // namespace

void publish_net_limit(const Session& s, const Machine& m) {
    long long limit = 0;
    std::string bound = m.setting("nicbandwidthgroup1");
    for (auto& g : m.bandwidth_groups)
        if (!bound.empty() && g.name == bound) limit = g.limit;
    replace_file(net_limit_path(s.home, m.uuid), std::to_string(limit) + "\n");
}

int cmd_bandwidthctl(Session& s, const Args& a) {
    if (a.size() < 2) return syntax_error(s, "Too few parameters");
    const std::string& sub = a[1];
    if (sub != "add" && sub != "set" && sub != "remove" && sub != "list")
        return syntax_error(s, "Invalid parameter '" + sub + "'");
    std::string name, type;
    long long limit = -1;
    bool readable = false;
    size_t i = 2;
    if (sub != "list") {
        if (a.size() < 3) return syntax_error(s, "Too few parameters");
        name = a[2];
        i = 3;
    }
    for (; i < a.size(); ++i) {
        const std::string& o = a[i];
        if (sub == "list" && o == "--machinereadable") {
            readable = true;
            continue;
        }
        if ((o == "--type" && sub == "add") || (o == "--limit" && (sub == "add" || sub == "set"))) {
            if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option " + o);
            std::string v = a[++i], problem;
            if (o == "--type") {
                if (strcasecmp(v.c_str(), "disk") == 0)
                    type = "Disk";
                else if (strcasecmp(v.c_str(), "network") == 0)
                    type = "Network";
                else
                    return syntax_error(s, "Invalid bandwidth group type");
            } else if (!parse_limit(v, limit, problem))
                return syntax_error(s, problem);
            continue;
        }
        return syntax_error(s, "Unknown option: " + o, true);
    }
    if (sub == "add" && type.empty()) return syntax_error(s, "Type of the bandwidth group wasn't specified");
    if (sub == "add" && limit < 0) return syntax_error(s, "Limit of the bandwidth group wasn't specified");
    if (sub != "list" && name.empty()) return syntax_error(s, "Bandwidth group name must not be empty!");
    Machine* m = find_machine(s, a[0]);
    if (!m) return machine_not_found(s, a[0], "VBoxManageBandwidthControl.cpp", 240);
    if (sub == "list") {
        std::string o;
        for (size_t k = 0; k < m->bandwidth_groups.size(); ++k) {
            const BandwidthGroup& b = m->bandwidth_groups[k];
            if (readable)
                o += "BandwidthGroup" + std::to_string(k) + "=" + b.name + "," + b.type + "," +
                     std::to_string(b.limit) + "\n";
            else
                o += std::string(s.version.at_least(7, 0, 0) ? "#" + std::to_string(k) + ": " : "") +
                     "Name: '" + b.name + "', Type: " + b.type + ", Limit: " + human_limit(s, b.limit) + "\n";
        }
        out(o);
        return 0;
    }
    if (sub == "add" || sub == "remove") {
        // VirtualBox refuses but reports success (exit 0) while the machine runs.
        if (is_online(*m)) {
            plain_error(sub == "add" ? "Bandwidth groups cannot be created while the VM is running"
                                     : "Bandwidth groups cannot be deleted while the VM is running");
            return 0;
        }
    }
    BandwidthGroup* g = find_group(*m, name);
    if (sub == "add") {
        if (g) return group_error(s, "Bandwidth group named '" + name + "' already exists", OBJECT_IN_USE);
        m->bandwidth_groups.push_back({name, type, limit});
    } else if (!g) {
        return group_error(s, "Could not find a bandwidth group named '" + name + "'", OBJECT_NOT_FOUND);
    } else if (sub == "set") {
        if (limit >= 0) g->limit = limit;
        if (is_online(*m)) publish_net_limit(s, *m);
    } else {
        for (auto& st : m->settings)
            if (st.first.compare(0, 17, "nicbandwidthgroup") == 0 && st.second == name)
                return group_error(s, "The bandwidth group '" + name + "' is still in use", OBJECT_IN_USE);
        for (size_t k = 0; k < m->bandwidth_groups.size(); ++k)
            if (m->bandwidth_groups[k].name == name) {
                m->bandwidth_groups.erase(m->bandwidth_groups.begin() + static_cast<long>(k));
                break;
            }
    }
    touch(s, *m);
    return 0;
}

int cmd_sharedfolder(Session& s, const Args& a) {
    if (a.empty()) return syntax_error(s, "Not enough parameters");
    const std::string& sub = a[0];
    if (sub != "add" && sub != "remove") return syntax_error(s, "Unknown subcommand: " + sub);
    if (a.size() < 2) return syntax_error(s, "Not enough parameters");
    std::string vm = a[1], name, host;
    bool transient = false, readonly = false, automount = false;
    for (size_t i = 2; i < a.size(); ++i) {
        const std::string& o = a[i];
        if (o == "--name" || o == "-name" || (sub == "add" && (o == "--hostpath" || o == "-hostpath")) ||
            (sub == "add" && o == "--auto-mount-point" && s.version.at_least(6, 0, 0))) {
            if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option " + o);
            std::string v = a[++i];
            if (o == "--name" || o == "-name")
                name = v;
            else if (o != "--auto-mount-point")
                host = v;
        } else if (o == "--transient" || o == "-transient")
            transient = true;
        else if (sub == "add" && (o == "--readonly" || o == "-readonly"))
            readonly = true;
        else if (sub == "add" && (o == "--automount" || o == "-automount"))
            automount = true;
        else
            return syntax_error(s, "Unknown option: " + o, true);
    }
    if (name.empty()) return syntax_error(s, "Shared folder name (--name) is required");
    if (sub == "add" && host.empty()) return syntax_error(s, "Shared folder path (--hostpath) is required");
    Machine* m = find_machine(s, vm);
    if (!m) return machine_not_found(s, vm, "VBoxManageMisc.cpp", 1104);
    if (transient && !is_online(*m)) return plain_error("Machine '" + vm + "' is not currently running.");
    if (!transient && is_online(*m)) return not_mutable(s, *m, "VBoxManageMisc.cpp");
    ApiError e;
    e.component = component(s, "SessionMachine");
    e.interface_name = "IMachine";
    e.file = "VBoxManageMisc.cpp";
    e.line = 1130;
    if (sub == "add") {
        for (auto& f : m->shared_folders)
            if (f.name == name) {
                e.text = "Shared folder named '" + name + "' already exists";
                e.code = OBJECT_IN_USE;
                e.context =
                    "sessionMachine->CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), fWritable, "
                    "fAutoMount, Bstr(pszAutoMountPoint).raw())";
                return api_error(s, e);
            }
        if (host[0] != '/') {
            e.text = "Given host path '" + host + "' is not absolute";
            e.code = INVALID_ARG;
            e.context =
                "sessionMachine->CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), fWritable, "
                "fAutoMount, Bstr(pszAutoMountPoint).raw())";
            return api_error(s, e);
        }
        m->shared_folders.push_back({name, host, readonly, automount});
    } else {
        bool found = false;
        for (size_t k = 0; k < m->shared_folders.size(); ++k)
            if (m->shared_folders[k].name == name) {
                m->shared_folders.erase(m->shared_folders.begin() + static_cast<long>(k));
                found = true;
                break;
            }
        if (!found) {
            e.text = "Could not find a shared folder named '" + name + "'.";
            e.code = OBJECT_NOT_FOUND;
            e.context = "sessionMachine->RemoveSharedFolder(Bstr(name).raw())";
            return api_error(s, e);
        }
    }
    touch(s, *m);
    return 0;
}

}  // namespace sim
