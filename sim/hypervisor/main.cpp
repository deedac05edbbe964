// VBoxManage stand-in: entry. Every invocation logs its arguments, reads the fault file,
// takes the home's lock, loads the state, notices VM processes that died, runs one command
// and replaces the state atomically.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/faults.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/proc.h"
#include "sim/hypervisor/session_lock.h"
#include "sim/hypervisor/store.h"
#include "sim/hypervisor/token.h"
#include "sim/hypervisor/vm_runtime.h"

using namespace sim;

namespace {

// The one %s takes the kernel release in print_driver_warning, so any other percent sign added
// here must be doubled.
const char kDriverWarning[] =
    "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
    "         available for the current kernel (%s) or it failed to\n"
    "         load. Please recompile the kernel module and install it by\n"
    "\n"
    "           sudo /sbin/vboxconfig\n"
    "\n"
    "         You will not be able to start VMs until this problem is fixed.\n";

void print_driver_warning(const Session& s) {
    char buf[1024];
    std::string release = "unknown";
    std::string text;
    if (read_whole_file("/proc/sys/kernel/osrelease", text)) release = text.substr(0, text.find('\n'));
    std::snprintf(buf, sizeof(buf), kDriverWarning, release.c_str());
    std::string warning = buf;
    if (!s.version.at_least(5, 1, 0)) {
        size_t at = warning.find("sudo /sbin/vboxconfig");
        if (at != std::string::npos) warning.replace(at, 21, "sudo /etc/init.d/vboxdrv setup");
    }
    out(warning);
}

// A service that went away (Linux: NS_ERROR_CALL_FAILED; Windows: RPC_S_SERVER_UNAVAILABLE)
// and one that cannot be created (Linux: NS_ERROR_FACTORY_NOT_REGISTERED; Windows:
// CO_E_SERVER_EXEC_FAILURE) leave no error info, so VBoxManage prints the bare code. The
// Windows forms carry the Windows program name.
std::string bare_code_line(const std::string& prefix, uint32_t code) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "%s: error: Code %s (0x%08X) - %s (extended info not available)\n",
                  prefix.c_str(), code_name(code).c_str(), code, code_description(code).c_str());
    return buf;
}

int service_gone(uint32_t code) {
    std::string prefix = code == RPC_UNAVAILABLE ? "VBoxManage.exe" : "VBoxManage";
    err(bare_code_line(prefix, code) + prefix +
        ": error: Context: \"LockMachine(a->session, LockType_Shared)\" at line 1022 of file "
        "VBoxManageMisc.cpp\n");
    return 1;
}

int no_service(uint32_t code) {
    std::string prefix = code == SERVER_EXEC_FAILURE ? "VBoxManage.exe" : "VBoxManage";
    err(prefix + ": error: Failed to create the VirtualBox object!\n" + bare_code_line(prefix, code) +
        prefix + ": error: Most likely, the VirtualBox COM server is not running or failed to start.\n");
    return 1;
}

// The "die" and "flood" faults: the invocation is killed by a signal, or prints without end
// until whoever reads its output stops (a write error or SIGPIPE ends it then).
[[noreturn]] void misbehave(const FaultEffects& f) {
    if (f.failure == "die") {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(f.die_signal, SIG_DFL);
        raise(f.die_signal);
        _exit(128 + f.die_signal);
    }
    const std::string line(1023, 'x');
    for (;;) {
        std::string text = line + "\n";
        if (::write(1, text.data(), text.size()) < 0) _exit(1);
    }
}

int forced_failure(Session& s) {
    const FaultEffects& f = s.faults;
    if (f.failure == "empty") return 1;
    if (f.failure == "rpc") return service_gone(f.failure_code);
    if (f.failure_code == SERVER_EXEC_FAILURE || f.failure_code == FACTORY_NOT_REGISTERED)
        return no_service(f.failure_code);
    ApiError e;
    e.code = f.failure_code;
    if (f.failure_code == INVALID_OBJECT_STATE) {
        std::string name = s.rest.empty() ? std::string("vm") : s.rest[0];
        if (Machine* m = find_machine(s, name)) name = m->name;
        e.text = "The machine '" + name + "' is already locked for a session (or being unlocked)";
        e.component = component(s, "Machine");
        e.interface_name = "IMachine";
        e.context = "LockMachine(a->session, LockType_Write)";
        e.file = "VBoxManageModifyVM.cpp";
        e.line = 1048;
        return api_error(s, e);
    }
    e.text = "The operation failed (" +
             (code_name(e.code).empty() ? std::string("forced fault") : code_name(e.code)) + ")";
    e.component = component(s, "VirtualBox");
    e.context = "forced fault";
    return api_error(s, e);
}

// VM processes that died without saying so (a crash, a kill) leave the machine aborted.
void notice_dead_vm_processes(Session& s) {
    for (auto& m : s.state.machines) {
        if (!is_online(m) || process_alive(m.pid, m.pid_start)) continue;
        vm_log_line(m, "Console: Machine state changed to 'Aborted'");
        service_log(s,
                    "VM process of '" + m.name + "' (pid " + std::to_string(m.pid) + ") ended unexpectedly");
        // 7.x keeps the saved state of a VM that was aborted with one: "aborted-saved".
        set_machine_state(s, m, s.faults.aborted_saved ? "aborted-saved" : "aborted");
    }
}

// The commands VirtualBox takes seconds for, which grow with the VM's memory: starting a VM,
// saving its state, taking and deleting snapshots. `state` is what the machine shows meanwhile
// ("" when it shows no busy state).
bool slow_command(const Session& s, const Machine& m, std::string& state) {
    const std::string& c = s.command;
    const std::string sub = s.rest.size() > 1 ? s.rest[1] : std::string();
    const bool online = is_online(m) && m.state != "gurumeditation";
    const bool v5 = s.version.at_least(5, 0, 0);
    state.clear();
    if (c == "startvm") {
        if (is_online(m)) return false;
        state = m.state == "saved" ? "restoring" : "starting";
    } else if (c == "controlvm" && sub == "savestate") {
        if (!online) return false;
        state = "saving";
    } else if (c == "snapshot" && sub == "take") {
        if (m.state == "gurumeditation") return false;
        if (online)
            state = v5 ? "onlinesnapshotting" : "livesnapshotting";
        else if (v5)
            state = "snapshotting";
    } else if (c == "snapshot" && sub == "delete") {
        if (m.snapshots.empty() || m.state == "gurumeditation") return false;
        state = online ? (m.state == "paused" ? "deletingsnapshotlivepaused" : "deletingsnapshotlive")
                       : "deletingsnapshot";
    } else {
        return false;
    }
    return true;
}

// Lets the home's lock go for `seconds` (other invocations go on meanwhile), then reads the state
// afresh.
void wait_unlocked(Session& s, int& lock, double seconds) {
    if (s.state_dirty) save_state(s.home, s.state);
    unlock_home(lock);
    sleep_seconds(seconds);
    lock = lock_home(s.home);
    State fresh;
    bool created = false;
    std::string problem;
    if (load_state(s.home, fresh, created, problem)) s.state = fresh;
    s.state_dirty = false;
    notice_dead_vm_processes(s);
}

// A slow command takes its time before it acts, its machine showing its busy state meanwhile:
// about a second for a VM of 1 GB, more for more memory, or what a "delay" fault says.
void take_the_time(Session& s, int& lock) {
    if (s.rest.empty() || !s.faults.failure.empty()) return;
    std::string arg = s.rest[0];
    if (s.command == "startvm")
        for (auto& w : s.rest)
            if (!w.empty() && w[0] != '-' && w != "headless" && w != "gui" && w != "sdl" && w != "separate") {
                arg = w;
                break;
            }
    Machine* m = find_machine(s, arg);
    std::string state;
    if (!m || !slow_command(s, *m, state)) return;
    double seconds = s.faults.delay_seconds >= 0 ? s.faults.delay_seconds
                                                 : 0.6 + std::atof(m->setting("memory").c_str()) / 2560.0;
    if (seconds <= 0) return;
    std::string uuid = m->uuid;
    if (!state.empty()) {
        m->busy_state = state;
        m->busy_until_ms = now_ms() + static_cast<long long>(seconds * 1000) + 1000;
        touch(s, *m);
    }
    wait_unlocked(s, lock, seconds);
    for (auto& machine : s.state.machines)
        if (machine.uuid == uuid && !state.empty() && machine.busy_state == state) {
            machine.busy_state.clear();
            touch(s, machine);
        }
}

// A fault that holds the command's machine in a busy state for a while after the command.
void hold_busy_state(Session& s) {
    if (s.faults.hold_state.empty() || s.rest.empty()) return;
    Machine* m = find_machine(s, s.rest[0]);
    if (!m) return;
    m->busy_state = s.faults.hold_state;
    m->busy_until_ms = now_ms() + static_cast<long long>(s.faults.hold_seconds * 1000);
    touch(s, *m);
}

int print_usage() {
    out("Usage:\n\nVBoxManage [<general option>] <command>\n\nCommands:\n\n"
        "  list, showvminfo, showhdinfo, createvm, registervm, unregistervm, modifyvm,\n"
        "  storagectl, storageattach, bandwidthctl, sharedfolder, closemedium, startvm,\n"
        "  controlvm, snapshot, debugvm\n");
    return 0;
}

int dispatch(Session& s) {
    static const struct {
        const char* name;
        int (*run)(Session&, const Args&);
    } kCommands[] = {
        {"list", cmd_list},
        {"showvminfo", cmd_showvminfo},
        {"showhdinfo", cmd_showhdinfo},
        {"showvdiinfo", cmd_showhdinfo},
        {"showmediuminfo", cmd_showhdinfo},
        {"createvm", cmd_createvm},
        {"registervm", cmd_registervm},
        {"unregistervm", cmd_unregistervm},
        {"modifyvm", cmd_modifyvm},
        {"storagectl", cmd_storagectl},
        {"storageattach", cmd_storageattach},
        {"closemedium", cmd_closemedium},
        {"bandwidthctl", cmd_bandwidthctl},
        {"sharedfolder", cmd_sharedfolder},
        {"startvm", cmd_startvm},
        {"controlvm", cmd_controlvm},
        {"snapshot", cmd_snapshot},
        {"debugvm", cmd_debugvm},
    };
    for (auto& c : kCommands)
        if (s.command == c.name) return c.run(s, s.rest);
    return syntax_error(s, "Invalid command '" + s.command + "'");
}

// The character set of the invocation's locale is UTF-8 (LC_ALL, else LC_CTYPE, else LANG, as
// the C library takes them; none of them set is the C locale).
bool utf8_codeset() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    std::string codeset;
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    for (const char* c = dot ? dot + 1 : ""; *c && *c != '@'; ++c)
        if (*c != '-') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return codeset == "utf8";
}

int run(int argc, char** argv) {
    Session s;
    for (int i = 1; i < argc; ++i) s.args.push_back(argv[i]);
    s.home = user_home();
    if (s.home.empty() || !make_dirs(s.home)) {
        err("VBoxManage: error: Failed to initialize COM because the VirtualBox global settings directory '" +
            s.home + "' is not accessible. Please check its permissions.\n");
        return 1;
    }
    append_to_file(s.path("sim-commands.log"), join_tokens(s.args) + "\n");
    char cwd[4096];
    s.cwd = ::getcwd(cwd, sizeof(cwd)) ? cwd : "/";

    size_t i = 0;
    while (i < s.args.size() && (s.args[i] == "-q" || s.args[i] == "--nologo" || s.args[i] == "-nologo")) ++i;
    if (i < s.args.size()) {
        s.command = s.args[i];
        s.rest.assign(s.args.begin() + static_cast<long>(i) + 1, s.args.end());
    }
    static const char* kVersionOptions[] = {"--version", "-v", "-version", "-Version", "-V"};
    for (auto* v : kVersionOptions)
        if (s.command == v) s.command = "--version";

    std::vector<FaultRule> rules;
    int bad_line = 0;
    std::string problem;
    bool rules_fit = load_fault_rules(s.path("sim-faults.txt"), rules, bad_line, problem);
    if (rules_fit) {
        apply_version_rules(rules, s.version);
        rules_fit = check_rules_for_version(rules, s.version, bad_line, problem);
    }
    if (!rules_fit) {
        err("VBoxManage: error: Fault file '" + s.path("sim-faults.txt") + "' line " +
            std::to_string(bad_line) + ": " + problem +
            "\nVBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component VirtualBoxWrap, "
            "interface IVirtualBox\n");
        record_syntax_error(s, "Fault file line " + std::to_string(bad_line) + ": " + problem);
        return 3;
    }

    s.unlock_lag_seconds = unlock_lag_seconds(rules, s);
    // VirtualBox 7 prints nothing at all under a locale whose character set is not UTF-8; what the
    // command does, it still does.
    if (s.version.at_least(7, 0, 0) && !utf8_codeset()) lose_output();
    // Taken before the home's lock: a session another invocation holds is refused at once, as
    // VirtualBox refuses it, instead of waiting behind that invocation.
    if (take_machine_session(s) == -2) return 1;
    int lock = lock_home(s.home);
    bool created = false;
    if (!load_state(s.home, s.state, created, problem)) {
        unlock_home(lock);
        err("VBoxManage: error: Failed to load the settings in '" + s.path("sim-state.txt") +
            "': " + problem +
            "\nVBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component VirtualBoxWrap, "
            "interface IVirtualBox\n");
        return 1;
    }
    if (created) {
        s.state_dirty = true;
        service_log(s, "VirtualBox XPCOM Server " + s.version.text + " linux.amd64 release log");
        service_log(s, "Home directory: '" + s.home + "'");
    }
    apply_fault_rules(rules, s);
    notice_dead_vm_processes(s);
    // The lock is not held while hanging, so other invocations on this home go on.
    if (s.faults.hang_seconds > 0) wait_unlocked(s, lock, s.faults.hang_seconds);
    if (s.faults.failure == "die" || s.faults.failure == "flood") {
        // Neither ends by itself in a way that saves the state, so it is saved first and the lock let go.
        if (s.state_dirty) save_state(s.home, s.state);
        unlock_home(lock);
        misbehave(s.faults);
    }
    if (s.faults.vboxdrv_warning) print_driver_warning(s);
    if (s.faults.user_warning)
        out("WARNING: Environment variable LOGNAME or USER does not correspond to effective user id.\n");

    int status = 0;
    if (!s.faults.failure.empty())
        status = forced_failure(s);
    else if (s.command.empty())
        status = print_usage();
    else if (s.command == "--version")
        out(s.version.text + "\n");
    else {
        take_the_time(s, lock);
        status = dispatch(s);
    }
    if (status == 0) hold_busy_state(s);

    if (s.state_dirty) {
        for (auto& m : s.state.machines)
            if (s.machine_files.count(m.uuid)) write_machine_file(s.state, m);
        if (!save_state(s.home, s.state)) {
            err("VBoxManage: error: Could not save the settings file '" + s.path("sim-state.txt") + "'\n");
            status = 1;
        }
    }
    unlock_home(lock);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    name = name ? name + 1 : (argc > 0 ? argv[0] : "");
    if (std::strcmp(name, "VBoxHeadless") == 0) return run_vm_process(argc, argv);
    return run(argc, argv);
}
