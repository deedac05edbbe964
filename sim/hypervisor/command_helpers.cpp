// Helpers shared by the subcommands.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/proc.h"
#include "sim/hypervisor/machine_engine.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

bool parse_on_off(const std::string& v, bool& out) {
    if (v == "on")
        out = true;
    else if (v == "off")
        out = false;
    else
        return false;
    return true;
}

bool parse_uint(const std::string& v, long long& out) {
    if (v.empty() || v.size() > 18) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    out = std::atoll(v.c_str());
    return true;
}

static std::string kind_of_type(const std::string& kind) {
    if (kind == "dvd" || kind == "dvddrive") return "dvd";
    if (kind == "floppy" || kind == "fdd") return "floppy";
    return "hdd";
}

Medium* open_medium(Session& s, const std::string& arg, const std::string& kind,
                    const std::string& forced_uuid) {
    if (Medium* m = find_medium(s, arg)) return m;
    std::string path = absolute_path(arg, s.cwd);
    if (!path_exists(path) || is_directory(path)) {
        ApiError e;
        e.text = "Could not find file for the medium '" + path + "' (VERR_FILE_NOT_FOUND)";
        e.code = FILE_ERROR;
        e.component = component(s, "Medium");
        e.interface_name = "IMedium";
        e.context =
            "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, fForceNewUuidOnOpen, "
            "pMedium.asOutParam())";
        e.file = "VBoxManageDisk.cpp";
        e.line = 178;
        api_error(s, e);
        return nullptr;
    }
    std::string type = kind_of_type(kind);
    // Raw DVD and floppy images hold no UUID: each opening gives them a new one.
    std::string uuid = forced_uuid.empty() ? new_uuid() : forced_uuid;
    if (type == "hdd") {
        if (!forced_uuid.empty())
            write_image_uuid(path, uuid);
        else if (!image_uuid(path, uuid).empty())
            uuid = image_uuid(path, uuid);
        for (auto& other : s.state.media) {
            if (other.uuid != uuid) continue;
            ApiError e;
            e.text = "Cannot register the hard disk '" + path + "' {" + uuid + "} because a hard disk '" +
                     other.path + "' with UUID {" + uuid + "} already exists";
            e.code = INVALID_ARG;
            e.component = component(s, "VirtualBox");
            e.context =
                "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, fForceNewUuidOnOpen, "
                "pMedium.asOutParam())";
            e.file = "VBoxManageDisk.cpp";
            e.line = 178;
            api_error(s, e);
            return nullptr;
        }
    }
    s.state.media.push_back({uuid, type, path});
    s.state_dirty = true;
    service_log(s, "Opened medium '" + path + "' {" + uuid + "}");
    return &s.state.media.back();
}

int not_running(Session& s, const Machine& m, const std::string& arg, bool with_period) {
    if (!s.version.at_least(5, 1, 0)) {
        ApiError e;
        std::string st = m.state == "poweroff" ? "PoweredOff" : m.state == "saved" ? "Saved" : "Aborted";
        e.text = "Invalid machine state: " + st + " (must be Running, Paused or Stuck)";
        e.code = INVALID_VM_STATE;
        e.component = component(s, "Console");
        e.interface_name = "IConsole";
        e.context = "PowerDown(progress.asOutParam())";
        e.file = "VBoxManageControlVM.cpp";
        e.line = 1028;
        return api_error(s, e);
    }
    bool period = with_period || s.version.at_least(7, 0, 0);
    return plain_error("Machine '" + arg + "' is not currently running" + (period ? "." : ""));
}

int machine_error(Session& s, const std::string& text, uint32_t code, const std::string& context,
                  const std::string& file, int line) {
    ApiError e;
    e.text = text;
    e.code = code;
    e.component = component(s, "SessionMachine");
    e.interface_name = "IMachine";
    e.context = context;
    e.file = file;
    e.line = line;
    return api_error(s, e);
}

int not_mutable(Session& s, const Machine& m, const std::string& file) {
    return machine_error(s, "The machine is not mutable (state is " + console_state_name(m) + ")",
                         INVALID_VM_STATE, "machine->SaveSettings()", file, 1120);
}

int session_locked(Session& s, const Machine& m, const std::string& file) {
    ApiError e;
    e.text = "The machine '" + m.name + "' is already locked for a session (or being unlocked)";
    e.code = INVALID_OBJECT_STATE;
    e.component = component(s, "Machine");
    e.interface_name = "IMachine";
    e.context = "LockMachine(a->session, LockType_Write)";
    e.file = file;
    e.line = 535;
    return api_error(s, e);
}

int launch_locked(Session& s, const Machine& m) {
    ApiError e;
    e.text = "The machine '" + m.name + "' is already locked by a session (or being locked or unlocked)";
    e.code = INVALID_OBJECT_STATE;
    e.component = component(s, "Machine");
    e.interface_name = "IMachine";
    e.context =
        "LaunchVMProcess(a->session, sessionType.raw(), ComSafeArrayAsInParam(aBstrEnv), "
        "progress.asOutParam())";
    e.line = 776;
    return api_error(s, e);
}

std::string first_boot_medium(const Session& s, const Machine& m, bool (*wanted)(const std::string& path)) {
    for (int b = 1; b <= 4; ++b) {
        std::string dev = m.setting("boot" + std::to_string(b));
        std::string type = dev == "disk" ? "hdd" : dev == "dvd" ? "dvddrive" : "";
        if (type.empty()) continue;
        for (auto& c : m.controllers)
            for (int port = 0; port < 32; ++port)
                for (auto& at : m.attachments)
                    if (at.controller == c.name && at.port == port && at.type == type && !at.medium.empty()) {
                        std::string path = medium_path(s, at.medium);
                        if (wanted(path)) return path;
                    }
    }
    return std::string();
}

std::vector<std::string> nat_rule_fields(const std::string& rule) {
    std::vector<std::string> f;
    size_t pos = 0;
    for (;;) {
        size_t comma = rule.find(',', pos);
        f.push_back(rule.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) return f;
        pos = comma + 1;
    }
}

bool current_position(Session& s, const Machine& m, GuestPosition& pos) {
    RuntimeReport r;
    if (!read_report(s.home, m.uuid, r)) return false;
    pos = r.position;
    return true;
}

int progress_failure(Session& s, const std::string& headline, const std::string& text,
                     const std::string& comp, const std::string& iface) {
    err("0%...\nProgress state: NS_ERROR_FAILURE\n");
    ApiError e;
    e.text = headline + "\n" + text;
    e.code = FAILURE;
    e.component = component(s, comp);
    e.interface_name = iface;
    e.callee = false;  // reported through the progress object
    return api_error(s, e);
}

void end_vm_process(Session& s, Machine& m) {
    engine_of(s, m)->power_off();
    if (m.pid) kill_and_wait(m.pid, m.pid_start, 5.0);
    ::unlink(report_path(s.home, m.uuid).c_str());
    ::unlink(launch_path(s.home, m.uuid).c_str());
    ::unlink(cap_path(s.home, m.uuid).c_str());
}

namespace {
const struct {
    const char* id;
    const char* description;
} kOsTypes[] = {
    {"Other", "Other/Unknown"},
    {"Other_64", "Other/Unknown (64-bit)"},
    {"Linux", "Other Linux"},
    {"Linux_64", "Other Linux (64-bit)"},
    {"Linux26", "Linux 2.6 / 3.x / 4.x (32-bit)"},
    {"Linux26_64", "Linux 2.6 / 3.x / 4.x (64-bit)"},
    {"ArchLinux", "Arch Linux (32-bit)"},
    {"ArchLinux_64", "Arch Linux (64-bit)"},
    {"Debian", "Debian (32-bit)"},
    {"Debian_64", "Debian (64-bit)"},
    {"Fedora", "Fedora (32-bit)"},
    {"Fedora_64", "Fedora (64-bit)"},
    {"Gentoo", "Gentoo (32-bit)"},
    {"Gentoo_64", "Gentoo (64-bit)"},
    {"OpenSUSE", "openSUSE (32-bit)"},
    {"OpenSUSE_64", "openSUSE (64-bit)"},
    {"RedHat", "Red Hat (32-bit)"},
    {"RedHat_64", "Red Hat (64-bit)"},
    {"Ubuntu", "Ubuntu (32-bit)"},
    {"Ubuntu_64", "Ubuntu (64-bit)"},
    {"Oracle", "Oracle (32-bit)"},
    {"Oracle_64", "Oracle (64-bit)"},
    {"Windows7", "Windows 7 (32-bit)"},
    {"Windows7_64", "Windows 7 (64-bit)"},
    {"Windows10", "Windows 10 (32-bit)"},
    {"Windows10_64", "Windows 10 (64-bit)"},
    {"WindowsXP", "Windows XP (32-bit)"},
    {"FreeBSD", "FreeBSD (32-bit)"},
    {"FreeBSD_64", "FreeBSD (64-bit)"},
};
}  // namespace

std::string os_description(const std::string& id) {
    for (auto& o : kOsTypes)
        if (id == o.id) return o.description;
    return id;
}

bool canonical_os_type(const std::string& id, std::string& canonical) {
    for (auto& o : kOsTypes)
        if (strcasecmp(id.c_str(), o.id) == 0) {
            canonical = o.id;
            return true;
        }
    return false;
}

}  // namespace sim
