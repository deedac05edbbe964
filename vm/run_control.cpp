// Run control: bringing the task's VM up (run_vm, start_vm), stopping it
// (stop_vm, poweroff_vm), pausing and resuming it, and reading its state
// into the controller's flags (poll_state).
#include "vm/run_control.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/procs.h"
#include "runtime/client_status.h"
#include "runtime/zarvo_api.h"
#include "vm/command_limits.h"
#include "vm/vbox_vm.h"
#include "vm/output_readers.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

namespace {

RUN_CONTROL_WAITS g_waits;

// A run of failed state queries is logged once, at its first failure.
bool& state_query_failing() {
    static bool failing = false;
    return failing;
}

// The state last named in a change message; one per process.
std::string& last_reported_state() {
    static std::string state = "poweroff";
    return state;
}

struct STATE_FLAGS {
    const char* state;
    bool online, saving, restoring, suspended, crashed;
};

// VirtualBox's machine states and what they mean for the controller. The busy states of a
// snapshot, a save, a restore or a set-up are neither stopped nor crashed: the VM is online.
// A state that is not listed counts as not running, unless the VM's process still runs
// (poll_state); the stopped states are listed so that they are known as such.
const STATE_FLAGS kStateTable[] = {
    {"running", true, false, false, false, false},
    {"paused", true, false, false, true, false},
    {"starting", true, false, false, false, false},
    {"stopping", true, false, false, false, false},
    {"saving", true, true, false, false, false},
    {"restoring", true, false, true, false, false},
    {"livesnapshotting", true, false, false, false, false},
    {"onlinesnapshotting", true, false, false, false, false},
    {"snapshotting", true, false, false, false, false},
    {"deletingsnapshot", true, false, false, false, false},
    {"deletingsnapshotlive", true, false, false, false, false},
    {"deletingsnapshotlivepaused", true, false, false, false, false},
    {"restoringsnapshot", true, false, false, false, false},
    {"settingup", true, false, false, false, false},
    {"teleporting", true, false, false, false, false},
    {"teleportingpausedvm", true, false, false, false, false},
    {"teleportingin", true, false, false, false, false},
    {"poweroff", false, false, false, false, false},
    {"saved", false, false, false, false, false},
    {"teleported", false, false, false, false, false},
    {"aborted", false, false, false, false, true},
    {"aborted-saved", false, false, false, false, true},
    {"gurumeditation", false, false, false, false, true},
};

// Unknown states already logged; each is logged once per process.
std::set<std::string>& unknown_states_logged() {
    static std::set<std::string> logged;
    return logged;
}

const STATE_FLAGS* find_state(const std::string& state) {
    for (const STATE_FLAGS& row : kStateTable) {
        if (state == row.state) return &row;
    }
    return nullptr;
}

int client_slot() {
    APP_INIT_DATA aid;
    zarvo_copy_init_data(aid);
    return aid.slot;
}

}  // namespace

bool vm_process_gone(const VBOX_BASE& vm) {
    return vm.vm_process_id > 0 && !process_running(vm.vm_process_id);
}

const RUN_CONTROL_WAITS& run_control_waits() { return g_waits; }

void set_run_control_waits_for_testing(const RUN_CONTROL_WAITS* waits) {
    g_waits = waits ? *waits : RUN_CONTROL_WAITS();
}

bool is_environment_trouble(int rc) {
    switch (rc) {
        case E_TIMEOUT:
        case E_BUFFER_OVERFLOW:
        case E_CAUGHT_SIGNAL:
        case E_FOPEN:
        case CODE_SERVICE_START_FAILED:
        case CODE_FACTORY_NOT_REGISTERED:
        case CODE_RPC_SERVER_UNAVAILABLE:
        case CODE_CALL_FAILED:
            return true;
        default:
            return false;
    }
}

const char* launch_step_name(LAUNCH_STEP step) {
    switch (step) {
        case LAUNCH_STEP::REGISTRATION_QUERY:
            return "registration query";
        case LAUNCH_STEP::REGISTER:
            return "registration";
        case LAUNCH_STEP::STALE_VM_QUERY:
            return "query for a stale VM holding the disk image";
        case LAUNCH_STEP::CREATE:
            return "creation";
        case LAUNCH_STEP::RESTORE:
            return "snapshot restore";
        case LAUNCH_STEP::START:
            return "start";
        case LAUNCH_STEP::NONE:
            break;
    }
    return "launch";
}

namespace {

bool client_wants_out() {
    return zarvo_client_status.no_heartbeat.load() || zarvo_client_status.quit_request.load();
}

// What became of a query that gave no answer, naming the command and its time limit, so that a
// volunteer can tell what hung: 'the command "query VM state" (VBoxManage showvminfo, time limit
// 60 seconds) had no end within its limit and was stopped'.
std::string query_trouble(int rc, const std::string& command_line, const char* label) {
    const char* what = "failed";
    if (rc == E_TIMEOUT) {
        vbm_stop_condition stop = vbm_current_stop_condition();
        what = stop && stop() ? "was stopped: the client asked the task to quit, or is gone"
                              : "had no end within its limit and was stopped";
    } else if (rc == E_BUFFER_OVERFLOW) {
        what = "printed without end and was stopped";
    } else if (rc == E_CAUGHT_SIGNAL) {
        what = "was ended by a signal";
    } else if (rc == 0) {
        what = "printed no VM state";
    }
    char text[512];
    snprintf(text, sizeof(text), "the command \"%s\" (VBoxManage %s, time limit %.0f seconds) %s", label,
             command_name(command_line).c_str(), command_time_limit(command_line), what);
    return text;
}

// While a command that may take up to its long limit (a snapshot restore, a start) runs, the
// client's quit (or its loss) stops it at once; the clean-up that follows runs without this
// condition.
class STOP_ON_CLIENT_QUIT {
public:
    STOP_ON_CLIENT_QUIT() : previous_(vbm_current_stop_condition()) {
        vbm_set_stop_condition(client_wants_out);
    }
    ~STOP_ON_CLIENT_QUIT() { vbm_set_stop_condition(previous_); }
    STOP_ON_CLIENT_QUIT(const STOP_ON_CLIENT_QUIT&) = delete;
    STOP_ON_CLIENT_QUIT& operator=(const STOP_ON_CLIENT_QUIT&) = delete;

private:
    vbm_stop_condition previous_;
};

// A VM whose creation was cut short is taken out of VirtualBox again, its media kept and
// without --delete, and its machine file goes too: registered as it is, or registered again
// from the file by the next process, it would start without its disks.
void abandon_half_made_vm(VBOX_BASE& vm) {
    wrapper_log("Removing the VM whose creation was cut short; its media stay.");
    vm.vm_name = vm.vm_base_name;
    vm.deregister_vm(false);
    std::string cwd;
    vm.get_working_directory(cwd);
    const std::string machine_file = cwd + "/" + vm.vm_base_name + "/" + vm.vm_base_name + ".vbox";
    unlink(machine_file.c_str());
    unlink((machine_file + "-prev").c_str());
}

// Each step's failure is recorded; one that tells of VirtualBox's or the host's trouble, or
// one during which the client asked to quit or was lost, says nothing about the task: the
// launch is tried again later, and nothing of the task's media is deleted.
int launch_failed(VBOX_BASE& vm, LAUNCH_STEP step, int rc) {
    vm.launch_failure_step = step;
    vm.launch_failure_code = rc;
    bool quit = client_wants_out();
    // A hard disk of the same UUID registered elsewhere is the host's state, most likely another
    // task's copy of the image, and goes when that task ends: nothing is wrong with this task.
    bool disk_registered_elsewhere = step == LAUNCH_STEP::REGISTER && !vm.clashing_disk_path.empty();
    if (!quit && !disk_registered_elsewhere && !is_environment_trouble(rc)) return rc;
    if (quit) {
        wrapper_log("NOTE: The client asked the task to quit, or is gone, during the VM's %s (%d).",
                    launch_step_name(step), rc);
    } else if (disk_registered_elsewhere) {
        wrapper_log(
            "NOTE: VirtualBox refused to register the VM (%d): a hard disk of its machine file has the "
            "UUID of the hard disk '%s', which VirtualBox knows already; the task is not at fault.",
            rc, vm.clashing_disk_path.c_str());
    } else {
        wrapper_log("NOTE: VirtualBox or the host failed during the VM's %s (%d); the task is not at fault.",
                    launch_step_name(step), rc);
    }
    if (step == LAUNCH_STEP::CREATE) abandon_half_made_vm(vm);
    return RUN_VM_RETRY_LATER;
}

}  // namespace

int VBOX_BASE::run_vm(bool restore_snapshot) {
    launch_failure_step = LAUNCH_STEP::NONE;
    launch_failure_code = 0;
    guest_boots_afresh = false;
    // Named from the start, so that whatever follows a failure addresses this task's VM.
    vm_name = vm_base_name;
    int rc = detect_registration();
    if (rc == E_NOT_FOUND) {
        if (machine_file_exists()) {
            rc = register_vm();
            if (rc) return launch_failed(*this, LAUNCH_STEP::REGISTER, rc);
        } else {
            bool stale_disk = detect_disk_registration();
            rc = stale_disk ? deregister_stale_vm() : 0;
            // A query cut short cannot tell whether another VM holds the disk.
            if (!stale_disk && is_environment_trouble(disk_query_result)) {
                return launch_failed(*this, LAUNCH_STEP::STALE_VM_QUERY, disk_query_result);
            }
            vm_name = vm_base_name;
            if (rc) return launch_failed(*this, LAUNCH_STEP::STALE_VM_QUERY, rc);
            rc = create_vm();
            if (rc) return launch_failed(*this, LAUNCH_STEP::CREATE, rc);
        }
    } else if (rc && (is_environment_trouble(rc) || client_wants_out())) {
        // A query cut short tells nothing: a VM taken as registered that is not would fail to start.
        return launch_failed(*this, LAUNCH_STEP::REGISTRATION_QUERY, rc);
    }
    // Any other failure of the registration query is passed over: the VM is taken as registered.

    if (register_only) return E_FOPEN;

    vm_name = vm_base_name;

    poll_state(false);
    if (online || stuck) {
        // Still running (or stuck in guru meditation) from an earlier process of this task.
        if (poweroff_vm() != 0) return E_NOT_EXITED;
    }

    if (restore_snapshot) {
        {
            STOP_ON_CLIENT_QUIT stop_on_quit;
            rc = restore_current_snapshot();
        }
        // The snapshot stays as it is, and so does the checkpoint that names it.
        if (rc) return launch_failed(*this, LAUNCH_STEP::RESTORE, rc);
        // A snapshot of a running VM leaves it saved, to go on where the guest was; one taken
        // after the VM had stopped (its process died just before) leaves it powered off.
        if (!disable_automatic_checkpoints) poll_state(false);
    }

    // Up to 4.2.0 the network limit is the adapter's speed, which only a stopped VM takes; set
    // after the restore, which brings back the snapshot's own settings.
    if (start_network_throttle_kb >= 0 && !version_newer_than(4, 2, 0))
        set_network_throttle(start_network_throttle_kb);

    // Only a saved state (a restored snapshot of a running VM leaves one too) brings back a guest
    // that ran before; any other start boots the guest afresh, on a VM this process found
    // registered as well as on one it created.
    guest_boots_afresh = !state_saved;

    if (client_wants_out()) return RUN_VM_RETRY_LATER;
    rc = start_vm();
    if (rc) return launch_failed(*this, LAUNCH_STEP::START, rc);
    return 0;
}

namespace vboxmanage {

int VBOX_VM::start_vm() {
    wrapper_log("Starting VM. (%s, slot#%d)", vm_name.c_str(), client_slot());

    std::string command = "startvm " + shell_quote(vm_name);
    if (headless) command += " --type headless";
    std::string output;
    int rc = 0;
    {
        STOP_ON_CLIENT_QUIT stop_on_quit;
        rc = run_vboxmanage(command, output, "start VM", true, false, true);
    }

    if (rc == 0) {
        // The VM process writes its id into its log once it runs.
        int count = 0;
        for (;;) {
            clock->sleep(1);
            count += 1;
            find_vm_process_id();
            if (vm_process_id != 0) break;
            if (count > run_control_waits().start_polls || client_wants_out()) {
                rc = E_TIMEOUT;
                break;
            }
        }
    }

    if (is_environment_trouble(rc)) {
        // The VM may run all the same (its log never named its process, or the start hung, died or
        // flooded and was stopped): left running, it would hold its session against the clean-up.
        poll_state(false);
        poweroff_vm();
    }

    if (rc) {
        wrapper_log("VM failed to start.");
    } else {
        wrapper_log("Successfully started VM. (PID = '%d')", vm_process_id);
    }
    return rc;
}

namespace {

struct STOP_KIND {
    const char* first_line;
    const char* action;
    const char* label;
    const char* still_online;
};

// How long a stop waits for the VM process to end before it asks VirtualBox for the state.
const double PROCESS_END_GRACE_SECONDS = 3;

const STOP_KIND kSaveState = {"Stopping VM.", " savestate", "stop VM", "VM did not stop when requested."};
const STOP_KIND kPowerOff = {"Powering off VM.", " poweroff", "poweroff VM",
                             "VM did not power off when requested."};

// A VM in guru meditation counts as stopped, yet its VM process lives on and holds the
// session, so every later step would meet the session lock: it is powered off too, and then
// its process must be gone.
int stop_vm_by(VBOX_VM& vm, const STOP_KIND& kind) {
    wrapper_log("%s", kind.first_line);
    if (!vm.online && !vm.stuck) return 0;
    const bool was_stuck = vm.stuck;
    auto process_left = [&] {
        return was_stuck && vm.vm_process_id > 0 && process_running(vm.vm_process_id);
    };

    std::string command = "controlvm " + shell_quote(vm.vm_name) + kind.action;
    std::string output;
    int rc = vm.run_vboxmanage(command, output, kind.label, true, false, true);
    if (rc == 0) {
        double deadline = vm.clock->now() + run_control_waits().stop_wait_seconds;
        // The VM process ends moments after VirtualBox has stopped the VM. It is waited for
        // briefly before the first state query, which may hang for a whole command limit.
        double process_end = std::min(deadline, vm.clock->now() + PROCESS_END_GRACE_SECONDS);
        while (vm.vm_process_id > 0 && !vm_process_gone(vm) && vm.clock->now() < process_end)
            vm.clock->sleep(0.1);
        do {
            // Looked at before the poll: a state query that hangs must not hold a stop that is done.
            if (vm_process_gone(vm)) break;
            vm.poll_state(false);
            if (!vm.online && !vm.saving && !vm.stuck && !process_left()) break;
            vm.clock->sleep(1);
        } while (vm.clock->now() <= deadline);
    }

    // When the command failed, the flags of the last poll decide; a VM whose process has ended
    // has stopped, whatever VirtualBox still says.
    if (vm_process_gone(vm) || (!vm.online && !vm.stuck && !process_left())) {
        // Stopped, also where no state query said so since.
        vm.online = vm.saving = vm.restoring = vm.vm_suspended = vm.stuck = false;
        wrapper_log("Successfully stopped VM.");
        return 0;
    }

    wrapper_log("%s", kind.still_online);
    // Without a known process id there is nothing to kill: signalling id 0 or -1 would hit
    // this program's own process group or every process of the user.
    rc = vm.vm_process_id > 0 ? kill_process(vm.vm_process_id) : E_NOT_FOUND;
    if (rc) {
        wrapper_log("VM was NOT successfully terminated.");
    } else {
        wrapper_log("VM was successfully terminated.");
    }
    return rc;
}

}  // namespace

// A VM in guru meditation has no state to save.
int VBOX_VM::stop_vm() { return stop_vm_by(*this, stuck ? kPowerOff : kSaveState); }

int VBOX_VM::poweroff_vm() { return stop_vm_by(*this, kPowerOff); }

int VBOX_VM::pause_vm() {
    set_normal_priority();  // a paused VM needs no CPU, and its resume must not lag
    std::string command = "controlvm " + shell_quote(vm_name) + " pause";
    std::string output;
    int rc = run_vboxmanage(command, output, "pause VM", true, true, true);
    if (rc == 0) vm_suspended = true;
    return rc;
}

int VBOX_VM::resume_vm() {
    set_low_priority();
    std::string command = "controlvm " + shell_quote(vm_name) + " resume";
    std::string output;
    int rc = run_vboxmanage(command, output, "resume VM", true, true, true);
    if (rc == 0) vm_suspended = false;
    return rc;
}

void VBOX_VM::poll_state(bool log_state) {
    bool process_gone = vm_process_gone(*this);
    if (process_gone) wrapper_log("Status Report: virtualbox/vboxheadless is no longer running.");

    // Runs about once a second: no error message and no trace record.
    const char* const label = "query VM state";
    std::string command = "showvminfo " + shell_quote(vm_name) + " --machinereadable ";
    std::string output;
    int rc = run_vboxmanage(command, output, label, false, false, false);

    std::string state;
    if (rc == 0 && vm_state_in_listing(output, state)) {
        const STATE_FLAGS* flags = find_state(state);
        // A state this table does not know (a later VirtualBox's) while the VM's process still runs
        // says nothing about the VM: the flags stay as they were.
        const bool kept = !flags && vm_process_id > 0 && !process_gone && process_exists(vm_process_id);
        if (kept && unknown_states_logged().insert(state).second) {
            wrapper_log(
                "WARNING: The VM is in a state unknown here ('%s') while its process runs; its state is "
                "taken "
                "as it was last read.",
                state.c_str());
        }
        if (!kept) {
            ++state_reads;
            online = flags && flags->online;
            saving = flags && flags->saving;
            restoring = flags && flags->restoring;
            vm_suspended = flags && flags->suspended;
            crashed = flags && flags->crashed;
            stuck = state == "gurumeditation";
            state_saved = state == "saved";
        }
        if ((!flags || !flags->online) && !(flags && flags->crashed) && !kept && log_state) {
            wrapper_log("VM is no longer is a running state. It is in '%s'.", state.c_str());
        }
        if (log_state && state != last_reported_state()) {
            wrapper_log("VM state change detected. (old = '%s', new = '%s')", last_reported_state().c_str(),
                        state.c_str());
            last_reported_state() = state;
        }
        if (state_query_failing()) wrapper_log("The VM's state can be read again.");
        state_query_failing() = false;
    } else {
        if (!state_query_failing()) {
            // A flood reaches the log as its head and tail only.
            wrapper_log(
                "WARNING: Cannot read the VM's state (%d): %s; it is taken as it was last read.\nOutput:\n%s",
                rc, query_trouble(rc, command, label).c_str(), output_for_log(output).c_str());
        }
        state_query_failing() = true;
        if (process_gone) {
            // Nothing is running any more, and how it ended cannot be read: a VM that stopped
            // without saying how.
            online = saving = restoring = vm_suspended = stuck = state_saved = false;
            crashed = true;
        }
    }

    if (online) read_vm_log(vm_log_tail, true, 8192);
    report_guest_log();
}

}  // namespace vboxmanage
