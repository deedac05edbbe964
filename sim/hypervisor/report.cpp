// How the stand-in prints results and errors, in VirtualBox's forms.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "sim/hypervisor/files.h"
#include "sim/hypervisor/session.h"
#include "sim/hypervisor/token.h"

namespace sim {

static void write_fd(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader went away; nothing more to say
        done += static_cast<size_t>(n);
    }
}

namespace {
bool g_output_lost = false;
}  // namespace

void lose_output() { g_output_lost = true; }
void out(const std::string& text) {
    if (!g_output_lost) write_fd(1, text);
}
void err(const std::string& text) {
    if (!g_output_lost) write_fd(2, text);
}

namespace {
struct CodeInfo {
    uint32_t code;
    const char* name;
    const char* description;
};
const CodeInfo kCodes[] = {
    {0x80bb0001, "VBOX_E_OBJECT_NOT_FOUND", "Object corresponding to the supplied arguments does not exist"},
    {0x80bb0002, "VBOX_E_INVALID_VM_STATE", "Current virtual machine state prevents the operation"},
    {0x80bb0003, "VBOX_E_VM_ERROR", "Virtual machine error occurred attempting the operation"},
    {0x80bb0004, "VBOX_E_FILE_ERROR", "File not accessible or erroneous file contents"},
    {0x80bb0005, "VBOX_E_IPRT_ERROR", "Runtime subsystem error"},
    {0x80bb0006, "VBOX_E_PDM_ERROR", "Pluggable Device Manager error"},
    {0x80bb0007, "VBOX_E_INVALID_OBJECT_STATE", "Current object state prohibits operation"},
    {0x80bb0008, "VBOX_E_HOST_ERROR", "Host operating system related error"},
    {0x80bb0009, "VBOX_E_NOT_SUPPORTED", "Requested operation is not supported"},
    {0x80bb000a, "VBOX_E_XML_ERROR", "Invalid XML found"},
    {0x80bb000b, "VBOX_E_INVALID_SESSION_STATE", "Current session state prohibits operation"},
    {0x80bb000c, "VBOX_E_OBJECT_IN_USE", "Object being in use prohibits operation"},
    {0x80004005, "NS_ERROR_FAILURE", "Operation failed"},
    {0x80070057, "NS_ERROR_INVALID_ARG", "Invalid argument value"},
    {0x80070005, "E_ACCESSDENIED", "Access denied"},
    {0x80004002, "NS_ERROR_NO_INTERFACE", "No interface"},
    {0x8007000e, "NS_ERROR_OUT_OF_MEMORY", "Out of memory"},
    {0x8000ffff, "NS_ERROR_UNEXPECTED", "Unexpected error"},
    {0x800706be, "NS_ERROR_CALL_FAILED", "Call to remote object failed"},
    {0x80040154, "NS_ERROR_FACTORY_NOT_REGISTERED", "Class not registered"},
    {0x800706ba, "RPC_S_SERVER_UNAVAILABLE", "The RPC server is unavailable."},
    {0x80010108, "RPC_E_DISCONNECTED", "The object invoked has disconnected from its clients."},
    {0x80080005, "CO_E_SERVER_EXEC_FAILURE", "Server execution failed"},
    {0xc1f30200, "NS_ERROR_SOCKET_FAIL", "IPC daemon socket error"},
};
const CodeInfo* code_info(uint32_t code) {
    for (auto& c : kCodes)
        if (c.code == code) return &c;
    return nullptr;
}

// One synopsis line per command for the usage part of syntax errors.
struct Usage {
    const char* command;
    const char* brief;
    const char* synopsis;
};
const Usage kUsage[] = {
    {"list", "List system information and configuration",
     "list [--long|-l] vms|runningvms|hostinfo|systemproperties|bridgedifs|extpacks"},
    {"showvminfo", "Show configuration information or log file contents for a virtual machine",
     "showvminfo <uuid|vmname> [--details] [--machinereadable]"},
    {"showhdinfo", "Show information about a medium", "showhdinfo <uuid|filename>"},
    {"showmediuminfo", "Show information about a medium", "showmediuminfo [disk|dvd|floppy] <uuid|filename>"},
    {"createvm", "Creates a new virtual machine",
     "createvm --name <name> [--groups <group>, ...] [--ostype <ostype>] [--register] [--basefolder <path>] "
     "[--uuid <uuid>]"},
    {"registervm", "Registers a virtual machine", "registervm <filename>"},
    {"unregistervm", "Unregisters a virtual machine", "unregistervm <uuid|vmname> [--delete]"},
    {"modifyvm", "Change settings for a virtual machine that is stopped",
     "modifyvm <uuid|vmname> [--name <name>] [--ostype <ostype>] [--memory <memorysize in MB>] [--cpus "
     "<number>] ..."},
    {"storagectl", "Manage a storage controller",
     "storagectl <uuid|vmname> --name <name> [--add ide|sata|scsi|floppy|sas|usb|pcie|virtio] [--controller "
     "LSILogic|LSILogicSAS|BusLogic|IntelAHCI|PIIX3|PIIX4|ICH6|I82078|USB|NVMe|VirtIO] [--portcount <1-n>] "
     "[--hostiocache on|off] [--bootable on|off] [--rename <name>] [--remove]"},
    {"storageattach", "Attach, remove, and modify storage media used by a virtual machine",
     "storageattach <uuid|vmname> --storagectl <name> [--port <number>] [--device <number>] [--type "
     "dvddrive|hdd|fdd] [--medium none|emptydrive|additions|<uuid|filename>|host:<drive>] [--mtype "
     "normal|writethrough|immutable|shareable|readonly|multiattach] [--setuuid <uuid>] [--bandwidthgroup "
     "<name>|none] ..."},
    {"bandwidthctl", "Manage bandwidth groups",
     "bandwidthctl <uuid|vmname> add <name> --type disk|network --limit <megabytes per second>[k|m|g|K|M|G] "
     "| set <name> --limit <megabytes per second>[k|m|g|K|M|G] | remove <name> | list [--machinereadable]"},
    {"sharedfolder", "Add and remove shared folders",
     "sharedfolder add <uuid|vmname> --name <name> --hostpath <hostpath> [--transient] [--readonly] "
     "[--automount] | remove <uuid|vmname> --name <name> [--transient]"},
    {"closemedium", "Close a medium", "closemedium [disk|dvd|floppy] <uuid|filename> [--delete]"},
    {"startvm", "Start a virtual machine", "startvm <uuid|vmname>... [--type gui|sdl|headless|separate]"},
    {"controlvm", "Change state and settings for a running virtual machine",
     "controlvm <uuid|vmname> pause|resume|reset|poweroff|savestate|acpipowerbutton|setlinkstate<1-N> "
     "on|off|cpuexecutioncap <1-100>"},
    {"snapshot", "Manage virtual machine snapshots",
     "snapshot <uuid|vmname> take <name> [--description <desc>] [--live] [--uniquename "
     "Number,Timestamp,Space,Force] | delete <uuid|snapname> | restore <uuid|snapname> | restorecurrent | "
     "list [--details|--machinereadable]"},
    {"debugvm", "Introspection and guest debugging",
     "debugvm <uuid|vmname> statistics [--reset] [--descriptions] [--pattern <pattern>]"},
};

bool new_style(const Session& s) {
    if (s.version.at_least(7, 0, 0)) return true;
    if (s.command == "debugvm" && s.version.at_least(5, 1, 0)) return true;
    if ((s.command == "snapshot" || s.command == "sharedfolder") && s.version.at_least(6, 1, 0)) return true;
    return false;
}

std::string logo(const Session& s) {
    char buf[256];
    int year = s.version.major >= 7 ? 2023 : s.version.major == 6 ? 2020 : s.version.major == 5 ? 2018 : 2015;
    if (s.version.at_least(7, 0, 0))
        std::snprintf(buf, sizeof(buf),
                      "Oracle VM VirtualBox Command Line Management Interface Version %d.%d.%d\nCopyright "
                      "(C) 2005-%d Oracle and/or its affiliates\n\n",
                      s.version.major, s.version.minor, s.version.build, year);
    else
        std::snprintf(buf, sizeof(buf),
                      "Oracle VM VirtualBox Command Line Management Interface Version %d.%d.%d\n(C) 2005-%d "
                      "Oracle Corporation\nAll rights reserved.\n\n",
                      s.version.major, s.version.minor, s.version.build, year);
    return buf;
}
}  // namespace

std::string code_name(uint32_t code) {
    const CodeInfo* c = code_info(code);
    return c ? c->name : std::string();
}

std::string code_description(uint32_t code) {
    const CodeInfo* c = code_info(code);
    return c ? c->description : "Unknown Status";
}

std::string component(const Session& s, const std::string& base) {
    if (base == "SessionMachine" || !s.version.at_least(5, 0, 0)) return base;
    return base + "Wrap";
}

int api_error(Session&, const ApiError& e) {
    std::string text;
    size_t pos = 0;
    while (pos <= e.text.size()) {
        size_t eol = e.text.find('\n', pos);
        if (eol == std::string::npos) eol = e.text.size();
        std::string l = e.text.substr(pos, eol - pos);
        text += l.empty() ? "\n" : "VBoxManage: error: " + l + "\n";
        pos = eol + 1;
    }
    char code[64];
    std::snprintf(code, sizeof(code), "(0x%08x)", e.code);
    std::string name = code_name(e.code);
    if (name.empty()) name = std::string(code + 1, 10);  // unnamed codes print as hex
    text += "VBoxManage: error: Details: code " + name + " " + code + ", component " + e.component +
            ", interface " + e.interface_name + (e.callee ? ", callee nsISupports" : "") + "\n";
    if (!e.context.empty())
        text += "VBoxManage: error: Context: \"" + e.context + "\" at line " + std::to_string(e.line) +
                " of file " + e.file + "\n";
    err(text);
    return 1;
}

int plain_error(const std::string& message) {
    err("VBoxManage: error: " + message + "\n");
    return 1;
}

void record_syntax_error(Session& s, const std::string& message) {
    std::string clean = message;
    for (auto& c : clean)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    append_to_file(s.path("sim-syntax-errors.log"), join_tokens(s.args) + "\t" + clean + "\n");
}

int syntax_error(Session& s, const std::string& message, bool unknown_option) {
    record_syntax_error(s, message);
    const Usage* usage = nullptr;
    for (auto& u : kUsage)
        if (s.command == u.command) usage = &u;
    std::string text = logo(s);
    if (new_style(s)) {
        text += "VBoxManage: error: " + message + "\n";
        if (usage)
            text += std::string("\nUsage - ") + usage->brief + ":\n\n  VBoxManage " + usage->synopsis + "\n";
    } else {
        text += "Usage:\n\n";
        if (usage) text += std::string("VBoxManage ") + usage->synopsis + "\n";
        text += "\n";
        text += unknown_option ? "VBoxManage: error: " + message + "\n" : "Syntax error: " + message + "\n";
    }
    err(text);
    return 2;
}

// The bar is printed complete in one go, and on standard error, so it does not mix with results on
// standard output.
void print_progress() { err("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n"); }

std::string elapsed_stamp(double seconds) {
    if (seconds < 0) seconds = 0;
    long long us = static_cast<long long>(seconds * 1e6);
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%02lld:%02lld:%02lld.%06lld", us / 3600000000LL, (us / 60000000LL) % 60,
                  (us / 1000000LL) % 60, us % 1000000LL);
    return buf;
}

void service_log(Session& s, const std::string& text) {
    double elapsed = static_cast<double>(now_ms() - s.state.service_start_ms) / 1000.0;
    append_to_file(s.path("VBoxSVC.log"), elapsed_stamp(elapsed) + " main     " + text + "\n");
}

void vm_log_line(const Machine& m, const std::string& text) {
    double elapsed = static_cast<double>(now_us() - m.started_us) / 1e6;
    append_to_file(m.log_dir() + "/VBox.log", elapsed_stamp(elapsed) + " " + text + "\n");
}

static std::string strip_braces(const std::string& v) {
    if (v.size() >= 2 && v.front() == '{' && v.back() == '}') return v.substr(1, v.size() - 2);
    return v;
}

Machine* find_machine(Session& s, const std::string& arg) {
    std::string id = strip_braces(arg);
    for (auto& m : s.state.machines)
        if (strcasecmp(m.uuid.c_str(), id.c_str()) == 0) return &m;
    for (auto& m : s.state.machines)
        if (m.name == arg) return &m;
    return nullptr;
}

int machine_not_found(Session& s, const std::string& arg, const std::string& file, int line) {
    ApiError e;
    std::string id = strip_braces(arg);
    bool uuid_form = id.size() == 36 && id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-';
    e.text = uuid_form ? "Could not find a registered machine with UUID {" + id + "}"
                       : "Could not find a registered machine named '" + arg + "'";
    e.code = OBJECT_NOT_FOUND;
    e.component = component(s, "VirtualBox");
    e.interface_name = "IVirtualBox";
    e.context = "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())";
    e.file = file;
    e.line = line;
    return api_error(s, e);
}

Medium* find_medium(Session& s, const std::string& arg) {
    std::string id = strip_braces(arg);
    for (auto& m : s.state.media)
        if (strcasecmp(m.uuid.c_str(), id.c_str()) == 0) return &m;
    std::string path = absolute_path(arg, s.cwd);
    for (auto& m : s.state.media)
        if (m.path == path) return &m;
    return nullptr;
}

std::string medium_path(const Session& s, const std::string& uuid) {
    for (auto& m : s.state.media)
        if (m.uuid == uuid) return m.path;
    return std::string();
}

void touch(Session& s, Machine& m) {
    s.state_dirty = true;
    s.machine_files.insert(m.uuid);
}

void set_machine_state(Session& s, Machine& m, const std::string& state) {
    if (m.state != state) m.state_change_ms = now_ms();
    // The VM process ends: its session is let go, which VirtualBox finishes only a moment later.
    if (is_online(m) && state != "running" && state != "paused" && state != "gurumeditation")
        m.session_ended_ms = now_ms();
    m.state = state;
    if (state != "running" && state != "paused" && state != "gurumeditation") {
        m.pid = 0;
        m.pid_start = 0;
        m.busy_state.clear();
    }
    touch(s, m);
}

std::string reported_state(const Machine& m) {
    if (!m.busy_state.empty() && now_ms() < m.busy_until_ms) return m.busy_state;
    return m.state;
}

bool is_online(const Machine& m) {
    return m.state == "running" || m.state == "paused" || m.state == "gurumeditation";
}

std::string console_state_name(const Machine& m) {
    if (m.state == "paused") return "Paused";
    if (m.state == "gurumeditation") return "GuruMeditation";
    if (m.state == "saved") return "Saved";
    return "Running";
}

}  // namespace sim
