// Run control: startvm and controlvm.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/proc.h"
#include "sim/hypervisor/machine_engine.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

namespace {

void rotate_logs(const Machine& m) {
    std::string base = m.log_dir() + "/VBox.log";
    ::unlink((base + ".3").c_str());
    for (int i = 2; i >= 1; --i)
        ::rename((base + "." + std::to_string(i)).c_str(), (base + "." + std::to_string(i + 1)).c_str());
    ::rename(base.c_str(), (base + ".1").c_str());
}

std::string self_executable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    return buf;
}

int start_failed(Session& s, const std::string& text, const std::string& comp, const std::string& iface,
                 uint32_t code = FAILURE) {
    ApiError e;
    e.text = text;
    e.code = code;
    e.component = component(s, comp);
    e.interface_name = iface;
    e.callee = false;  // reported through the progress object
    api_error(s, e);
    // 4.x did not fold the power-up result into the exit status.
    return s.version.at_least(5, 1, 0) ? 1 : 0;
}

// What VirtualBox finds wrong with the machine's media when it powers up: an image file that
// is missing or cannot be opened, a hard disk whose file holds another UUID than the registry,
// or a normal hard disk that another running VM holds. Fills the failure fields of the plan.
bool media_refuse_power_up(Session& s, const Machine& m, LaunchPlan& launch) {
    for (auto& at : m.attachments) {
        const Medium* med = nullptr;
        for (auto& candidate : s.state.media)
            if (candidate.uuid == at.medium) med = &candidate;
        if (!med) continue;
        std::string unit = "Could not open the medium storage unit '" + med->path + "'.\n";
        auto vd_error = [&](const std::string& status) {
            launch.failure_text =
                unit + "VD: error " + status + " opening image file '" + med->path + "' (" + status + ")";
            launch.failure_status = status;
        };
        std::string mismatch = uuid_mismatch(s, *med);
        if (!path_exists(med->path))
            vd_error("VERR_FILE_NOT_FOUND");
        else if (::access(med->path.c_str(), med->kind == "hdd" ? R_OK | W_OK : R_OK) != 0)
            vd_error("VERR_ACCESS_DENIED");
        else if (!mismatch.empty()) {
            launch.failure_text = unit + mismatch;
            launch.failure_status = "VERR_INVALID_PARAMETER";
        }
        if (!launch.failure_text.empty()) {
            launch.failure_component = component(s, "Console");
            launch.failure_code = FAILURE;
            return true;
        }
        if (med->kind != "hdd") continue;
        for (auto& other : s.state.machines) {
            if (other.uuid == m.uuid || !is_online(other)) continue;
            for (auto& theirs : other.attachments)
                if (theirs.medium == med->uuid) {
                    launch.failure_text =
                        "Locking of attached media failed. A possible reason is that one of the media is "
                        "attached to a running VM.";
                    launch.failure_status = "VINF_SUCCESS";
                    launch.failure_component = component(s, "SessionMachine");
                    launch.failure_code = INVALID_OBJECT_STATE;
                    return true;
                }
        }
    }
    return false;
}

int start_one(Session& s, const std::string& arg) {
    Machine* m = find_machine(s, arg);
    if (!m) return machine_not_found(s, arg, "VBoxManageMisc.cpp", 735);
    if (is_online(*m)) return launch_locked(s, *m);
    out("Waiting for VM \"" + arg + "\" to power on...\n");
    if (!make_dirs(m->log_dir()))
        return start_failed(s, "Could not create the log folder '" + m->log_dir() + "'", "Machine",
                            "IMachine");
    rotate_logs(*m);
    bool from_saved = m->state == "saved";
    LaunchPlan launch;
    launch.uuid = m->uuid;
    launch.name = m->name;
    launch.ostype = m->ostype;
    launch.log_path = m->log_dir() + "/VBox.log";
    std::unique_ptr<MachineEngine> engine = engine_to_start(s, *m);
    std::string problem;
    if (!engine->start(launch, from_saved ? m->saved : GuestPosition(), problem))
        return start_failed(s, problem, "Machine", "IMachine");
    for (auto& at : m->attachments)
        if (at.type == "fdd" && !at.medium.empty() && launch.floppy_path.empty())
            launch.floppy_path = medium_path(s, at.medium);
    launch.version_text = s.version.text;
    launch.guest_prefix = s.version.at_least(5, 1, 0) ? "VMMDev: Guest Log: " : "Guest Log: ";
    for (auto& f : m->shared_folders) launch.shared_folders.emplace_back(f.name, f.host_path);
    launch.started_us = now_us();
    std::string busy = s.faults.restoring_seconds > 0  ? "restoring"
                       : s.faults.starting_seconds > 0 ? "starting"
                                                       : "";
    launch.delay_seconds = busy == "restoring" ? s.faults.restoring_seconds : s.faults.starting_seconds;
    launch.no_process_id = s.faults.no_process_id;
    launch.start_error = s.faults.start_error;
    media_refuse_power_up(s, *m, launch);
    ::unlink(report_path(s.home, m->uuid).c_str());
    replace_file(cap_path(s.home, m->uuid), m->setting("cpuexecutioncap") + "\n");
    publish_net_limit(s, *m);
    if (!write_launch(s.home, launch))
        return start_failed(s, "Could not write the launch file", "Machine", "IMachine");
    std::string self = self_executable();
    int pid =
        spawn_detached(self, {"VBoxHeadless", "--comment", m->name, "--startvm", m->uuid, "--vrde", "config"},
                       {"VBOX_USER_HOME=" + s.home});
    if (pid <= 0) return start_failed(s, "Failed to launch the VM process", "Machine", "IMachine");
    unsigned long long start = process_start_time(pid);
    // Wait until the VM process has written its log header and reports in.
    RuntimeReport report;
    double deadline = monotonic_seconds() + 10.0;
    while (monotonic_seconds() < deadline) {
        if (read_report(s.home, m->uuid, report) && (report.ready || report.failed)) break;
        if (!process_alive(pid, start)) break;
        sleep_seconds(0.001);
    }
    if (report.failed || !report.ready) {
        kill_and_wait(pid, start, 5.0);
        ::unlink(report_path(s.home, m->uuid).c_str());
        if (report.failed && !launch.failure_text.empty()) {
            service_log(s, "Power up of '" + m->name + "' failed: " + launch.failure_status);
            bool console = launch.failure_component.compare(0, 7, "Console") == 0;
            return start_failed(s, launch.failure_text, console ? "Console" : "SessionMachine",
                                console ? "IConsole" : "IMachine", launch.failure_code);
        }
        if (report.failed) {
            service_log(s, "Power up of '" + m->name + "' failed: " + launch.start_error);
            return start_failed(s, power_up_failure_text(launch.start_error, !s.version.at_least(5, 0, 0)),
                                "Console", "IConsole");
        }
        return start_failed(s,
                            "The virtual machine '" + m->name +
                                "' has terminated unexpectedly during startup with exit code 1 (0x1)",
                            "Machine", "IMachine");
    }
    m->pid = pid;
    m->pid_start = start;
    m->started_us = launch.started_us;
    if (!m->state_file.empty()) ::unlink(m->state_file.c_str());
    m->state_file.clear();
    m->saved = GuestPosition();
    set_machine_state(s, *m, "running");
    engine->started();
    if (!busy.empty()) {
        m->busy_state = busy;
        m->busy_until_ms = now_ms() + static_cast<long long>(launch.delay_seconds * 1000);
    }
    service_log(s, "Started VM process " + std::to_string(pid) + " for '" + m->name + "'");
    out("VM \"" + arg + "\" has been successfully started.\n");
    return 0;
}

int invalid_state(Session& s, const std::string& text) {
    ApiError e;
    e.text = text;
    e.code = INVALID_VM_STATE;
    e.component = component(s, "Console");
    e.interface_name = "IConsole";
    e.context = "console->Pause()";
    e.file = "VBoxManageControlVM.cpp";
    e.line = 181;
    return api_error(s, e);
}

int save_state_of(Session& s, Machine& m) {
    GuestPosition pos;
    std::string problem;
    if (!engine_of(s, m)->save("saved-" + new_uuid(), true, pos, problem))
        return progress_failure(s, "Failed to save machine state", problem, "Console", "IConsole");
    print_progress();
    vm_log_line(m, "Changing the VM state from 'RUNNING' to 'SAVING'");
    end_vm_process(s, m);
    m.saved = pos;
    make_dirs(m.dir + "/Snapshots");
    m.state_file = m.dir + "/Snapshots/" + iso_time(now_ms(), true).substr(0, 19) + ".sav";
    for (auto& c : m.state_file)
        if (c == ':') c = '-';
    replace_file(m.state_file, "saved guest position " + std::to_string(pos.line) + "\n");
    vm_log_line(m, "Console: Machine state changed to 'Saved'");
    set_machine_state(s, m, "saved");
    return 0;
}

}  // namespace

int cmd_startvm(Session& s, const Args& a) {
    std::vector<std::string> vms;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--type" || a[i] == "-type") {
            if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option --type");
            std::string t = a[++i];
            if (t != "gui" && t != "headless" && t != "sdl" && t != "separate" && t != "capture") {
                ApiError e;
                e.text = "Invalid session type '" + t + "'";
                e.code = INVALID_ARG;
                e.component = component(s, "Machine");
                e.interface_name = "IMachine";
                e.context =
                    "LaunchVMProcess(a->session, sessionType.raw(), ComSafeArrayAsInParam(aBstrEnv), "
                    "progress.asOutParam())";
                return api_error(s, e);
            }
        } else if ((a[i] == "--putenv" || a[i] == "-E") && s.version.at_least(5, 1, 0)) {
            if (i + 1 >= a.size()) return syntax_error(s, "Missing the 1st value for option --putenv");
            ++i;
        } else if (!a[i].empty() && a[i][0] == '-')
            return syntax_error(s, "Unknown option: " + a[i], true);
        else
            vms.push_back(a[i]);
    }
    if (vms.empty()) return syntax_error(s, "VM name or UUID required");
    int status = 0;
    for (auto& vm : vms) {
        int rc = start_one(s, vm);
        if (rc) status = rc;
    }
    return status;
}

int cmd_controlvm(Session& s, const Args& a) {
    if (a.size() < 2) return syntax_error(s, "Not enough parameters");
    const std::string& vm = a[0];
    const std::string& sub = a[1];
    bool linkstate = sub.compare(0, 12, "setlinkstate") == 0 && sub.size() > 12;
    bool known = sub == "pause" || sub == "resume" || sub == "poweroff" || sub == "savestate" ||
                 sub == "reset" || sub == "acpipowerbutton" || sub == "cpuexecutioncap" || linkstate;
    if (!known) return syntax_error(s, "Invalid parameter '" + sub + "'");
    bool needs_value = sub == "cpuexecutioncap" || linkstate;
    if (needs_value && a.size() < 3) return syntax_error(s, "Missing argument to '" + sub + "'");
    if (a.size() > (needs_value ? 3u : 2u)) return syntax_error(s, "Too many parameters");
    Machine* m = find_machine(s, vm);
    if (!m) return machine_not_found(s, vm, "VBoxManageControlVM.cpp", 88);
    if (!is_online(*m)) return not_running(s, *m, vm, false);
    if (s.faults.ignore) {
        if (sub == "poweroff" || sub == "savestate") print_progress();
        return 0;
    }
    // A VM in guru meditation can only be powered off.
    bool stuck = m->state == "gurumeditation";
    if (sub == "pause") {
        if (m->state == "paused") return invalid_state(s, "Already paused");
        if (stuck) return invalid_state(s, "Invalid machine state: GuruMeditation");
        std::string problem;
        if (!engine_of(s, *m)->pause(problem)) return invalid_state(s, problem);
        vm_log_line(*m, "Changing the VM state from 'RUNNING' to 'SUSPENDING'");
        vm_log_line(*m, "Console: Machine state changed to 'Paused'");
        set_machine_state(s, *m, "paused");
    } else if (sub == "resume") {
        if (m->state != "paused")
            return invalid_state(s, "Cannot resume the machine as it is not paused (machine state: " +
                                        console_state_name(*m) + ")");
        std::string problem;
        if (!engine_of(s, *m)->resume(problem)) return invalid_state(s, problem);
        vm_log_line(*m, "Changing the VM state from 'SUSPENDED' to 'RESUMING'");
        vm_log_line(*m, "Console: Machine state changed to 'Running'");
        set_machine_state(s, *m, "running");
    } else if (sub == "poweroff") {
        print_progress();
        vm_log_line(*m, "Changing the VM state from '" +
                            std::string(m->state == "paused" ? "SUSPENDED"
                                        : stuck              ? "GURU_MEDITATION"
                                                             : "RUNNING") +
                            "' to 'POWERING_OFF'");
        end_vm_process(s, *m);
        vm_log_line(*m, "Console: Machine state changed to 'PoweredOff'");
        set_machine_state(s, *m, "poweroff");
        service_log(s, "Powered off '" + m->name + "'");
    } else if (sub == "savestate") {
        if (stuck)
            return invalid_state(s,
                                 "Cannot save the execution state as the machine is not running or paused "
                                 "(machine state: GuruMeditation)");
        if (int rc = save_state_of(s, *m)) return rc;
        service_log(s, "Saved the state of '" + m->name + "'");
    } else if (sub == "cpuexecutioncap") {
        long long cap = 0;
        if (!parse_uint(a[2], cap) || cap < 1 || cap > 100) {
            return machine_error(
                s, "Invalid CPU execution cap value: " + a[2] + " (must be in range [1, 100])", INVALID_ARG,
                "sessionMachine->COMSETTER(CPUExecutionCap)(n)", "VBoxManageControlVM.cpp", 1500);
        }
        m->settings["cpuexecutioncap"] = std::to_string(cap);
        replace_file(cap_path(s.home, m->uuid), std::to_string(cap) + "\n");
        touch(s, *m);
    } else if (linkstate) {
        bool on = false;
        if (!parse_on_off(a[2], on)) return syntax_error(s, "Invalid link state '" + a[2] + "'");
        std::string problem;
        if (!engine_of(s, *m)->set_link(std::atoi(sub.c_str() + 12), on, problem))
            return invalid_state(s, problem);
        m->settings["cableconnected" + sub.substr(12)] = a[2];
        touch(s, *m);
    } else if (sub == "reset" || sub == "acpipowerbutton") {
        vm_log_line(*m,
                    sub == "reset" ? "Console: VM reset requested" : "Console: ACPI power button pressed");
    }
    return 0;
}

}  // namespace sim
