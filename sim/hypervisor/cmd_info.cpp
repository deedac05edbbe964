// Queries: list, showvminfo, showhdinfo.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstdlib>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"

namespace sim {

namespace {

// The pack's name lost its "VM" in 7.1.
std::string extension_pack_name(const Session& s) {
    return s.version.at_least(7, 1, 0) ? "Oracle VirtualBox Extension Pack"
                                       : "Oracle VM VirtualBox Extension Pack";
}

std::string mr_escape(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void kv(std::string& o, const std::string& key, const std::string& value) {
    o += key + "=\"" + mr_escape(value) + "\"\n";
}

void kv_number(std::string& o, const std::string& key, const std::string& value) {
    o += key + "=" + value + "\n";
}

std::string meminfo_mb(const char* key) {
    std::string text;
    if (!read_whole_file("/proc/meminfo", text)) return "0";
    size_t at = text.find(key);
    if (at == std::string::npos) return "0";
    return std::to_string(std::atoll(text.c_str() + at + std::string(key).size()) / 1024);
}

int list_hostinfo(Session& s) {
    long cpus = sysconf(_SC_NPROCESSORS_CONF), online = sysconf(_SC_NPROCESSORS_ONLN);
    struct utsname u;
    uname(&u);
    std::string o = "Host Information:\n\nHost time: " + iso_time(now_ms(), true) + "\n";
    o += "Processor online count: " + std::to_string(online) + "\n";
    if (!s.faults.no_processor_count) o += "Processor count: " + std::to_string(cpus) + "\n";
    if (s.version.at_least(4, 3, 0)) {
        o += "Processor online core count: " + std::to_string(online) + "\n";
        o += "Processor core count: " + std::to_string(cpus) + "\n";
    }
    if (s.version.at_least(5, 1, 0)) {
        o += "Processor supports HW virtualization: yes\nProcessor supports PAE: yes\n"
             "Processor supports long mode: yes\nProcessor supports nested paging: yes\n";
    }
    for (long i = 0; i < cpus; ++i) {
        o += "Processor#" + std::to_string(i) + " speed: unknown\n";
        o += "Processor#" + std::to_string(i) + " description: Simulated processor\n";
    }
    o += "Memory size: " + meminfo_mb("MemTotal:") + " MByte\n";
    o += "Memory available: " + meminfo_mb("MemAvailable:") + " MByte\n";
    o += std::string("Operating system: ") + u.sysname + "\n";
    o += std::string("Operating system version: ") + u.release + "\n";
    out(o);
    return 0;
}

std::string guest_additions_iso(Session& s) {
    std::string path = s.path("VBoxGuestAdditions.iso");
    // The image exists, as on an installed host, so that attaching it works.
    if (!path_exists(path)) append_to_file(path, "");
    return path;
}

int list_systemproperties(Session& s) {
    const char* home = std::getenv("HOME");
    char api[16];
    std::snprintf(api, sizeof(api), "%d_%d", s.version.major, s.version.minor);
    std::string o;
    auto line = [&](const std::string& label, const std::string& value) {
        std::string l = label + ":";
        while (l.size() < 33) l += ' ';
        o += l + value + "\n";
    };
    line("API version", api);
    line("Minimum guest RAM size", "4 Megabytes");
    line("Maximum guest RAM size", "2097152 Megabytes");
    line("Maximum guest CPU count", "32");
    line("Default machine folder", std::string(home ? home : "") + "/VirtualBox VMs");
    line("Log history count", "3");
    line("Default Guest Additions ISO", guest_additions_iso(s));
    line("Autostart database path", "");
    line("Remote desktop ExtPack", s.faults.extpack ? extension_pack_name(s) : "");
    out(o);
    return 0;
}

int list_bridgedifs(Session&) {
    struct if_nameindex* names = if_nameindex();
    std::string o;
    struct ifaddrs* addrs = nullptr;
    getifaddrs(&addrs);
    for (struct if_nameindex* n = names; n && n->if_index != 0; ++n) {
        std::string name = n->if_name;
        if (name == "lo") continue;
        std::string ip = "0.0.0.0", mask = "0.0.0.0";
        for (struct ifaddrs* a = addrs; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
            char buf[64];
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr, buf,
                      sizeof(buf));
            ip = buf;
            if (a->ifa_netmask) {
                inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ifa_netmask)->sin_addr, buf,
                          sizeof(buf));
                mask = buf;
            }
        }
        char guid[64];
        std::snprintf(guid, sizeof(guid), "%08x-0000-4000-8000-%012x", 0x30687465u + n->if_index,
                      n->if_index);
        o += "Name:            " + name + "\nGUID:            " + guid + "\nDHCP:            Disabled\n";
        o += "IPAddress:       " + ip + "\nNetworkMask:     " + mask + "\n";
        o += "IPV6Address:     \nIPV6NetworkMaskPrefixLength: 0\nHardwareAddress: 00:00:00:00:00:00\n";
        o += "MediumType:      Ethernet\nWireless:        No\nStatus:          Up\n";
        o += "VBoxNetworkName: HostInterfaceNetworking-" + name + "\n\n";
    }
    if (addrs) freeifaddrs(addrs);
    if (names) if_freenameindex(names);
    out(o);
    return 0;
}

int list_extpacks(Session& s) {
    if (!s.faults.extpack) {
        out("Extension Packs: 0\n");
        return 0;
    }
    std::string ver = std::to_string(s.version.major) + "." + std::to_string(s.version.minor) + "." +
                      std::to_string(s.version.build);
    bool wide = s.version.at_least(7, 0, 0);
    std::string pad = wide ? "  " : "";
    std::string o = "Extension Packs: 1\nPack no. 0:   " + extension_pack_name(s) + "\n";
    o += "Version:      " + pad + ver + "\nRevision:     " + pad + "100000\nEdition:      " + pad + "\n";
    o += "Description:  " + pad +
         "USB 2.0 and USB 3.0 Host Controller, Host Webcam, VirtualBox RDP, PXE ROM.\n";
    o += "VRDE Module:  " + pad + "VBoxVRDP\n";
    if (wide) o += "Crypto Module:  VBoxPuelCrypto\n";
    o += "Usable:       " + pad + "true\nWhy unusable: " + pad + "\n";
    out(o);
    return 0;
}

}  // namespace

int cmd_list(Session& s, const Args& a) {
    std::vector<std::string> words;
    for (auto& w : a)
        if (w != "--long" && w != "-l" && w != "--sorted" && w != "-s") words.push_back(w);
    if (words.empty()) return syntax_error(s, "Missing subcommand for \"list\" command.");
    if (words.size() > 1) return syntax_error(s, "Too many parameters");
    const std::string& what = words[0];
    if (what == "hostinfo") return list_hostinfo(s);
    if (what == "systemproperties") return list_systemproperties(s);
    if (what == "bridgedifs") return list_bridgedifs(s);
    if (what == "extpacks") return list_extpacks(s);
    if (what == "vms" || what == "runningvms") {
        std::string o;
        for (auto& m : s.state.machines)
            if (what == "vms" || is_online(m)) o += "\"" + m.name + "\" {" + m.uuid + "}\n";
        out(o);
        return 0;
    }
    return syntax_error(s, "Unknown subcommand \"" + what + "\" for \"list\" command.", true);
}

static void machine_readable(Session& s, const Machine& m, std::string& o) {
    kv(o, "name", m.name);
    kv(o, "groups", "/");
    kv(o, "ostype", os_description(m.ostype));
    kv(o, "UUID", m.uuid);
    kv(o, "CfgFile", m.file());
    kv(o, "SnapFldr", m.dir + "/Snapshots");
    kv(o, "LogFldr", m.log_dir());
    kv(o, "hardwareuuid", m.uuid);
    static const char* kNumbers[] = {"memory", "cpus", "cpuexecutioncap", "vrdeport"};
    for (auto& st : m.settings) {
        bool number = false;
        for (auto* n : kNumbers)
            if (st.first == n) number = true;
        if (st.first.compare(0, 5, "nicsp") == 0) number = true;
        if (number && !st.second.empty())
            kv_number(o, st.first, st.second);
        else
            kv(o, st.first, st.second);
    }
    for (auto& rules : m.nat_rules)
        for (size_t i = 0; i < rules.second.size(); ++i)
            kv(o, "Forwarding(" + std::to_string(i) + ")", rules.second[i]);
    for (size_t i = 0; i < m.controllers.size(); ++i) {
        const StorageController& c = m.controllers[i];
        std::string n = std::to_string(i);
        kv(o, "storagecontrollername" + n, c.name);
        kv(o, "storagecontrollertype" + n, c.model);
        kv_number(o, "storagecontrollerinstance" + n, "0");
        kv_number(o, "storagecontrollerportcount" + n, std::to_string(c.port_count));
        kv(o, "storagecontrollerbootable" + n, c.bootable ? "on" : "off");
    }
    for (auto& at : m.attachments) {
        std::string slot = at.controller + "-" + std::to_string(at.port) + "-" + std::to_string(at.device);
        std::string path = at.medium.empty() ? "emptydrive" : medium_path(s, at.medium);
        o += "\"" + mr_escape(slot) + "\"=\"" + mr_escape(path) + "\"\n";
        if (!at.medium.empty())
            o += "\"" +
                 mr_escape(at.controller + "-ImageUUID-" + std::to_string(at.port) + "-" +
                           std::to_string(at.device)) +
                 "\"=\"" + at.medium + "\"\n";
    }
    for (size_t i = 0; i < m.bandwidth_groups.size(); ++i) {
        const BandwidthGroup& b = m.bandwidth_groups[i];
        kv_number(o, "BandwidthGroup" + std::to_string(i),
                  b.name + "," + b.type + "," + std::to_string(b.limit));
    }
    for (size_t i = 0; i < m.shared_folders.size(); ++i) {
        kv(o, "SharedFolderNameMachineMapping" + std::to_string(i + 1), m.shared_folders[i].name);
        kv(o, "SharedFolderPathMachineMapping" + std::to_string(i + 1), m.shared_folders[i].host_path);
    }
    std::string state = s.faults.shown_state.empty() ? reported_state(m) : s.faults.shown_state;
    if (s.faults.cut_state) {
        // The output ends inside the state's value, as a VBoxManage stopped mid-write leaves it.
        o += "VMState=\"" + state.substr(0, 2);
        return;
    }
    kv(o, "VMState", state);
    kv(o, "VMStateChangeTime", iso_time(m.state_change_ms, false));
    if (!m.state_file.empty()) kv(o, "VMStateFile", m.state_file);
    // Snapshot tree in listing order: SnapshotName, SnapshotName-1, SnapshotName-1-1 ...
    std::string current_node;
    std::function<void(const Snapshot&, const std::string&)> walk = [&](const Snapshot& sn,
                                                                        const std::string& suffix) {
        kv(o, "SnapshotName" + suffix, sn.name);
        kv(o, "SnapshotUUID" + suffix, sn.uuid);
        if (sn.uuid == m.current_snapshot) current_node = "SnapshotName" + suffix;
        int index = 0;
        for (auto& child : m.snapshots)
            if (child.parent == sn.uuid) walk(child, suffix + "-" + std::to_string(++index));
    };
    for (auto& sn : m.snapshots)
        if (sn.parent.empty()) walk(sn, "");
    for (auto& sn : m.snapshots)
        if (sn.uuid == m.current_snapshot) {
            kv(o, "CurrentSnapshotName", sn.name);
            kv(o, "CurrentSnapshotUUID", sn.uuid);
            kv(o, "CurrentSnapshotNode", current_node);
        }
}

int cmd_showvminfo(Session& s, const Args& a) {
    std::string vm;
    bool readable = false;
    for (auto& w : a) {
        if (w == "--machinereadable" || w == "-machinereadable")
            readable = true;
        else if (w == "--details" || w == "-details") {
        } else if (!w.empty() && w[0] == '-')
            return syntax_error(s, "Invalid parameter '" + w + "'");
        else if (vm.empty())
            vm = w;
        else
            return syntax_error(s, "Invalid parameter '" + w + "'");
    }
    if (vm.empty()) return syntax_error(s, "VM name or UUID required");
    Machine* m = find_machine(s, vm);
    if (!m) return machine_not_found(s, vm, "VBoxManageInfo.cpp", 2719);
    std::string o;
    if (readable)
        machine_readable(s, *m, o);
    else {
        static const struct {
            const char* state;
            const char* text;
        } kHuman[] = {{"poweroff", "powered off"}, {"running", "running"},
                      {"paused", "paused"},        {"saved", "saved"},
                      {"aborted", "aborted"},      {"starting", "starting"},
                      {"restoring", "restoring"},  {"gurumeditation", "guru meditation"}};
        std::string human = reported_state(*m);
        for (auto& h : kHuman)
            if (human == h.state) human = h.text;
        o += "Name:                        " + m->name + "\nGroups:                      /\n";
        o += "Guest OS:                    " + os_description(m->ostype) +
             "\nUUID:                        " + m->uuid + "\n";
        o += "Config file:                 " + m->file() +
             "\nMemory size:                 " + m->setting("memory") + "MB\n";
        o += "Number of CPUs:              " + m->setting("cpus") + "\n";
        o += "State:                       " + human + " (since " + iso_time(m->state_change_ms, false) +
             ")\n";
    }
    out(o);
    return 0;
}

int cmd_showhdinfo(Session& s, const Args& a) {
    std::vector<std::string> words;
    for (auto& w : a)
        if (w != "disk" && w != "dvd" && w != "floppy") words.push_back(w);
    if (words.empty()) return syntax_error(s, "Disk name or UUID required");
    if (words.size() > 1) return syntax_error(s, "Invalid parameter '" + words[1] + "'");
    Medium* med = open_medium(s, words[0], "hdd");
    if (!med) return 1;
    long long size = file_size(med->path);
    std::string mb = std::to_string(size < 0 ? 0 : size / (1024 * 1024));
    std::string ext = med->path.size() > 4 ? med->path.substr(med->path.size() - 4) : std::string();
    std::string format = ext == ".vdi" ? "VDI" : ext == "vmdk" ? "VMDK" : ext == ".vhd" ? "VHD" : "RAW";
    std::vector<std::string> users;
    for (auto& m : s.state.machines)
        for (auto& at : m.attachments)
            if (at.medium == med->uuid) {
                users.push_back(m.name + " (UUID: " + m.uuid + ")");
                break;
            }
    if (s.faults.stale_vm) users.push_back("stale (UUID: " + s.faults.stale_vm_uuid + ")");
    // A registered image whose file now holds another UUID is listed, but inaccessible.
    std::string access_error = uuid_mismatch(s, *med);
    std::string o;
    if (!s.version.at_least(4, 3, 0)) {
        o += "UUID:                 " + med->uuid +
             "\nAccessible:           " + (access_error.empty() ? "yes" : "no") + "\n";
        if (!access_error.empty()) o += "Access Error:         " + access_error + "\n";
        o += "Logical size:         " + mb + " MBytes\nCurrent size on disk: " + mb + " MBytes\n";
        o += "Type:                 normal (base)\nStorage format:       " + format + "\n";
        o += "Format variant:       dynamic default\n";
        for (size_t i = 0; i < users.size(); ++i)
            o += std::string(i == 0 ? "In use by VMs:        " : "                      ") + users[i] + "\n";
        o += "Location:             " + med->path + "\n";
    } else {
        o += "UUID:           " + med->uuid + "\nParent UUID:    base\n";
        if (access_error.empty())
            o += "State:          created\n";
        else
            o += "State:          inaccessible\nAccess Error:   " + access_error + "\n";
        o += "Type:           normal (base)\nLocation:       " + med->path + "\nStorage format: " + format +
             "\n";
        o += "Format variant: dynamic default\nCapacity:       " + mb + " MBytes\nSize on disk:   " + mb +
             " MBytes\n";
        if (s.version.at_least(5, 0, 0)) o += "Encryption:     disabled\n";
        for (size_t i = 0; i < users.size(); ++i)
            o += std::string(i == 0 ? "In use by VMs:  " : "                ") + users[i] + "\n";
    }
    out(o);
    return 0;
}

}  // namespace sim
