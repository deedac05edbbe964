// Run control against the VBoxManage stand-in with real VM processes:
// bringing the VM up (and what stands in the way), stopping, powering off,
// the kill fallback, pausing, resuming, and a snapshot that takes the guest
// back. Every VM process a test leaves is killed at its end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "runtime/client_status.h"
#include "snapshot_scripted_vboxmanage.h"
#include "stand_in_fixture.h"
#include "tests/support/home_processes.h"
#include "test_files.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

namespace {

// The one-letter state of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(int pid) {
    std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

bool process_running(int pid) {
    char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool wait_until(const std::function<bool()>& condition, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (condition()) return true;
        usleep(50000);
    }
    return condition();
}

// The guest counts in the shared folder, one step every 0.2 seconds.
const char kCountingGuest[] =
    "#!sim-guest\n"
    "set n 0\n"
    "label loop\n"
    "add n 1\n"
    "write count $n\n"
    "sleep 0.2\n"
    "goto loop\n";

class RunVmTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (HasFatalFailure()) return;
        vm.clock = &test_clock;
        RUN_CONTROL_WAITS waits;
        waits.start_polls = 2;        // 3 looks instead of 46 for a VM that never shows its process id
        waits.stop_wait_seconds = 3;  // 3 looks instead of 300 before the kill
        waits.teardown_pause_seconds = 0;
        set_run_control_waits_for_testing(&waits);
        zarvo_client_status.quit_request = 0;
        zarvo_client_status.no_heartbeat = 0;
        load_init_data("<slot>3</slot>");
        ASSERT_EQ(mkdir((slot_dir + "/shared").c_str(), 0755), 0);
        set_guest(kCountingGuest);
        configure(vm);
    }

    void TearDown() override {
        test_support::end_processes_of_home(home_dir);
        set_run_control_waits_for_testing(nullptr);
        zarvo_client_status.quit_request = 0;
        zarvo_client_status.no_heartbeat = 0;
        StandInTest::TearDown();
    }

    void set_guest(const std::string& script) { std::ofstream(slot_dir + "/vm_image.vdi") << script; }

    // A controller set up the way the job driver sets it up for this task.
    void configure(vboxmanage::VBOX_VM& controller) {
        controller.vm_base_name = "zarvo_run";
        controller.vm_name = "zarvo_run";
        controller.vm_description = "result_1";
        controller.vm_cpu_count = "1";
        controller.os_name = "Linux26";
        controller.memory_size_mb = 256;
        controller.disk_image_file = "vm_image.vdi";
        controller.enable_shared_directory = true;
        ASSERT_EQ(controller.prepare_environment(), 0);
    }

    int guest_count() const { return atoi(read_whole(slot_dir + "/shared/count").c_str()); }

    // The subcommands sent since the last forget_commands(), e.g. "startvm".
    std::vector<std::string> subcommands() const {
        std::vector<std::string> names;
        for (const ARGV& argv : commands()) {
            std::string name = argv.empty() ? "" : argv[0];
            if ((name == "controlvm" || name == "snapshot") && argv.size() > 2) name += " " + argv[2];
            names.push_back(name);
        }
        return names;
    }

    bool sent(const std::string& subcommand) const {
        for (const std::string& name : subcommands()) {
            if (name == subcommand) return true;
        }
        return false;
    }

    // Starts the task's VM through run_vm and waits until the guest has counted.
    void start_counting_vm() {
        ASSERT_EQ(vm.run_vm(false), 0);
        ASSERT_GT(vm.vm_process_id, 0);
        ASSERT_TRUE(wait_until([&] { return guest_count() > 0; }, 10)) << "the guest never ran";
    }

    // The VMState the stand-in reports right now, read with a command of the test's own.
    std::string reported_state() {
        std::string command = "showvminfo \"zarvo_run\" --machinereadable ";
        std::string output;
        run_vboxmanage(command, output, "test state", false, false, false);
        size_t at = output.find("VMState=\"");
        if (at == std::string::npos) return "";
        at += 9;
        return output.substr(at, output.find('"', at) - at);
    }

    vboxmanage::VBOX_VM vm;
};

TEST_F(RunVmTest, CreatesStartsAndFindsTheProcessId) {
    StderrCapture capture;
    EXPECT_EQ(vm.run_vm(false), 0);
    std::string log = capture.text();
    EXPECT_GT(vm.vm_process_id, 0);
    EXPECT_TRUE(process_running(vm.vm_process_id));
    EXPECT_EQ(count_of(log, "Starting VM. (zarvo_run, slot#3)"), 1) << log;
    EXPECT_EQ(count_of(log, "Successfully started VM. (PID = '" + std::to_string(vm.vm_process_id) + "')"), 1)
        << log;
    EXPECT_TRUE(sent("createvm"));
    ARGV start;
    for (const ARGV& argv : commands()) {
        if (!argv.empty() && argv[0] == "startvm") start = argv;
    }
    EXPECT_EQ(show(start), "[startvm] [zarvo_run] [--type] [headless]");
    vm.poll_state(true);
    EXPECT_TRUE(vm.online);
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(RunVmTest, LeftoverVmIsPoweredOffBeforeTheStart) {
    start_counting_vm();
    const int old_pid = vm.vm_process_id;

    // The next process of the task finds the VM still running.
    vboxmanage::VBOX_VM next;
    configure(next);
    forget_commands();
    EXPECT_EQ(next.run_vm(false), 0);
    std::vector<std::string> names = subcommands();
    auto poweroff = std::find(names.begin(), names.end(), "controlvm poweroff");
    auto start = std::find(names.begin(), names.end(), "startvm");
    ASSERT_NE(poweroff, names.end());
    ASSERT_NE(start, names.end());
    EXPECT_LT(poweroff, start);
    EXPECT_FALSE(sent("createvm")) << "the VM is registered already";
    EXPECT_TRUE(wait_until([&] { return !process_running(old_pid); }, 5));
    EXPECT_NE(next.vm_process_id, old_pid);
    EXPECT_TRUE(process_running(next.vm_process_id));
}

TEST_F(RunVmTest, LeftoverVmThatWillNotPowerOffGivesNotExited) {
    start_counting_vm();
    write_faults("controlvm:poweroff ignore\n");
    vboxmanage::VBOX_VM next;
    configure(next);
    forget_commands();
    StderrCapture capture;
    EXPECT_EQ(next.run_vm(false), E_NOT_EXITED);
    std::string log = capture.text();
    EXPECT_FALSE(sent("startvm"));
    EXPECT_EQ(count_of(log, "VM did not power off when requested."), 1) << log;
    EXPECT_EQ(count_of(log, "VM was NOT successfully terminated."), 1) << log;
    // This process never learnt the old VM's process id, so it signalled nothing.
    EXPECT_TRUE(process_running(vm.vm_process_id));
}

// A VM in guru meditation counts as stopped, but its process lives on and holds the session.
TEST_F(RunVmTest, VmInGuruMeditationIsPoweredOffUntilItsProcessIsGone) {
    set_guest("#!sim-guest\nguru\n");
    auto meditate = [&](vboxmanage::VBOX_VM& controller) {
        ASSERT_TRUE(wait_until([&] { return reported_state() == "gurumeditation"; }, 10)) << reported_state();
        controller.poll_state(false);
        EXPECT_FALSE(controller.online);
        EXPECT_TRUE(controller.crashed);
        EXPECT_TRUE(controller.stuck);
    };
    ASSERT_EQ(vm.run_vm(false), 0);
    meditate(vm);
    if (HasFatalFailure()) return;

    // Its state cannot be saved: stopping it powers it off.
    int pid = vm.vm_process_id;
    forget_commands();
    EXPECT_EQ(vm.stop_vm(), 0);
    EXPECT_TRUE(sent("controlvm poweroff"));
    EXPECT_FALSE(sent("controlvm savestate"));
    EXPECT_EQ(reported_state(), "poweroff");
    EXPECT_FALSE(vm.stuck);
    EXPECT_FALSE(process_running(pid));

    // A power-off that leaves it stuck ends in killing its process.
    ASSERT_EQ(vm.start_vm(), 0);
    meditate(vm);
    if (HasFatalFailure()) return;
    pid = vm.vm_process_id;
    write_faults("controlvm:poweroff ignore\n");
    {
        StderrCapture capture;
        EXPECT_EQ(vm.poweroff_vm(), 0);
        std::string log = capture.text();
        EXPECT_EQ(count_of(log, "VM did not power off when requested."), 1) << log;
        EXPECT_EQ(count_of(log, "VM was successfully terminated."), 1) << log;
    }
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }, 5));

    // The next process of the task finds it stuck: powered off before the start.
    write_faults("");
    ASSERT_EQ(vm.start_vm(), 0);
    meditate(vm);
    if (HasFatalFailure()) return;
    vboxmanage::VBOX_VM next;
    configure(next);
    forget_commands();
    EXPECT_EQ(next.run_vm(false), 0);
    std::vector<std::string> names = subcommands();
    auto poweroff = std::find(names.begin(), names.end(), "controlvm poweroff");
    auto start = std::find(names.begin(), names.end(), "startvm");
    ASSERT_NE(poweroff, names.end());
    EXPECT_LT(poweroff, start);
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(RunVmTest, QuitRequestAfterCreationStopsBeforeTheStart) {
    for (bool heartbeat_lost : {false, true}) {
        SCOPED_TRACE(heartbeat_lost ? "no heartbeat" : "quit request");
        zarvo_client_status.quit_request = heartbeat_lost ? 0 : 1;
        zarvo_client_status.no_heartbeat = heartbeat_lost ? 1 : 0;
        forget_commands();
        EXPECT_EQ(vm.run_vm(false), RUN_VM_RETRY_LATER);
        EXPECT_EQ(sent("createvm"), !heartbeat_lost)
            << "created on the first pass, found registered on the second";
        EXPECT_FALSE(sent("startvm"));
        EXPECT_EQ(vm.vm_process_id, 0);
    }
}

// VirtualBox started the VM but never named its process: not the task's fault.
TEST_F(RunVmTest, VmLogWithoutProcessIdTimesOut) {
    write_faults("startvm no-process-id\n");
    StderrCapture capture;
    EXPECT_EQ(vm.run_vm(false), RUN_VM_RETRY_LATER);
    std::string log = capture.text();
    EXPECT_EQ(count_of(log, "VM failed to start."), 1) << log;
    EXPECT_EQ(vm.vm_process_id, 0);
    EXPECT_EQ(vm.launch_failure_step, LAUNCH_STEP::START);
    EXPECT_EQ(vm.launch_failure_code, E_TIMEOUT);
    EXPECT_TRUE(sent("controlvm poweroff")) << "the VM that runs without a known process is left running";
}

TEST_F(RunVmTest, RegisterOnlyStopsAfterCreatingOrRegistering) {
    vm.register_only = true;
    EXPECT_EQ(vm.run_vm(false), E_FOPEN);
    EXPECT_TRUE(sent("createvm"));
    EXPECT_FALSE(sent("startvm"));

    // Unregistered again, with its machine file left in the slot: registered, not created.
    std::string unregister = "unregistervm \"zarvo_run\" ";
    std::string output;
    ASSERT_EQ(run_vboxmanage(unregister, output, "test unregister", true, false, false), 0);
    vboxmanage::VBOX_VM next;
    configure(next);
    next.register_only = true;
    forget_commands();
    EXPECT_EQ(next.run_vm(false), E_FOPEN);
    EXPECT_TRUE(sent("registervm"));
    EXPECT_FALSE(sent("createvm"));
    EXPECT_FALSE(sent("startvm"));
}

TEST_F(RunVmTest, OtherRegistrationQueryFailureGoesStraightToTheStart) {
    write_faults("showvminfo fail 0x80bb0003 times=1\n");
    int rc = vm.run_vm(false);
    EXPECT_NE(rc, 0) << "the VM was never created, so its start fails";
    EXPECT_FALSE(sent("createvm"));
    EXPECT_FALSE(sent("registervm"));
    EXPECT_TRUE(sent("startvm"));
}

TEST_F(RunVmTest, PoweroffIgnoredIsKilledAfterTheWait) {
    start_counting_vm();
    const int pid = vm.vm_process_id;
    vm.poll_state(false);
    write_faults("controlvm:poweroff ignore\n");
    StderrCapture capture;
    EXPECT_EQ(vm.poweroff_vm(), 0);
    std::string log = capture.text();
    EXPECT_EQ(count_of(log, "Powering off VM."), 1) << log;
    EXPECT_EQ(count_of(log, "VM did not power off when requested."), 1) << log;
    EXPECT_EQ(count_of(log, "VM was successfully terminated."), 1) << log;
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }, 5));
}

TEST_F(RunVmTest, PoweroffAndStop) {
    start_counting_vm();
    vm.poll_state(false);
    int pid = vm.vm_process_id;
    {
        StderrCapture capture;
        EXPECT_EQ(vm.stop_vm(), 0);
        std::string log = capture.text();
        EXPECT_EQ(count_of(log, "Stopping VM."), 1) << log;
        EXPECT_EQ(count_of(log, "Successfully stopped VM."), 1) << log;
    }
    EXPECT_TRUE(sent("controlvm savestate"));
    EXPECT_FALSE(vm.online);
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }, 5));

    // Nothing online: no command at all.
    forget_commands();
    {
        StderrCapture capture;
        EXPECT_EQ(vm.stop_vm(), 0);
        EXPECT_EQ(vm.poweroff_vm(), 0);
        std::string log = capture.text();
        EXPECT_EQ(count_of(log, "Stopping VM."), 1);
        EXPECT_EQ(count_of(log, "Powering off VM."), 1);
    }
    EXPECT_TRUE(commands().empty());
}

TEST_F(RunVmTest, PauseAndResumeStopAndContinueTheGuest) {
    start_counting_vm();
    ASSERT_EQ(vm.pause_vm(), 0);
    EXPECT_TRUE(vm.vm_suspended);
    EXPECT_TRUE(wait_until([&] { return process_state(vm.vm_process_id) == 'T'; }, 5))
        << "the VM process runs on";
    vm.poll_state(false);
    EXPECT_TRUE(vm.vm_suspended);
    EXPECT_TRUE(vm.online);
    usleep(400000);  // a step already under way may still land
    int paused_at = guest_count();
    usleep(1000000);
    EXPECT_EQ(guest_count(), paused_at) << "the guest ran on while paused";

    ASSERT_EQ(vm.resume_vm(), 0);
    EXPECT_FALSE(vm.vm_suspended);
    EXPECT_TRUE(wait_until([&] { return guest_count() > paused_at; }, 5)) << "the guest did not continue";
    EXPECT_TRUE(process_running(vm.vm_process_id));
    EXPECT_NE(process_state(vm.vm_process_id), 'T');
}

TEST_F(RunVmTest, FailedPauseLeavesTheFlag) {
    start_counting_vm();
    write_faults("controlvm:pause fail 0x80bb0002\n");
    EXPECT_EQ(vm.pause_vm(), static_cast<int>(0x80bb0002u));
    EXPECT_FALSE(vm.vm_suspended);
}

TEST_F(RunVmTest, RestoredSnapshotTakesTheGuestBack) {
    start_counting_vm();
    vm.poll_state(false);
    ASSERT_EQ(vm.take_snapshot(120), 0);
    const int at_snapshot = guest_count();
    ASSERT_TRUE(wait_until([&] { return guest_count() >= at_snapshot + 10; }, 10));
    // A second checkpoint leaves one snapshot, the newest.
    ASSERT_EQ(vm.take_snapshot(125), 0);
    const int at_second = guest_count();
    ASSERT_TRUE(wait_until([&] { return guest_count() >= at_second + 10; }, 10));
    const int before_restore = guest_count();

    std::string list = "snapshot \"zarvo_run\" list ";
    std::string listing;
    ASSERT_EQ(run_vboxmanage(list, listing, "list", true, false, false), 0);
    EXPECT_EQ(count_of(listing, "(UUID: "), 1) << listing;
    EXPECT_EQ(count_of(listing, "zarvo_125"), 1) << listing;

    // The next process powers the VM off and resumes from the snapshot.
    vboxmanage::VBOX_VM next;
    configure(next);
    ASSERT_EQ(next.run_vm(true), 0);
    ASSERT_TRUE(wait_until([&] { return guest_count() < before_restore; }, 10))
        << "the guest did not go back (count " << guest_count() << ", was " << before_restore << ")";
    EXPECT_GE(guest_count(), at_second);
    // And it counts on from there.
    int restored = guest_count();
    EXPECT_TRUE(wait_until([&] { return guest_count() > restored; }, 5));
}

// The states the stand-in's VM goes through, each read by a logging poll.
// Whether a start boots the guest afresh (so that it still needs its init data) follows from how
// the earlier process left the VM and whether this one restores its snapshot.
TEST_F(RunVmTest, StartsThatBootTheGuestAfresh) {
    start_counting_vm();
    EXPECT_TRUE(vm.guest_boots_afresh) << "a VM just created";
    ASSERT_EQ(vm.take_snapshot(60), 0);

    const struct {
        const char* left;  // how the earlier process left the VM
        bool restore, disable_automatic_checkpoints;
        bool afresh;
    } cases[] = {
        {"poweroff", false, false, true},  // a quit before the first checkpoint
        {"poweroff", true, false, false},  // a quit after it: the snapshot brings the guest back
        {"savestate", false, false, false},
        {"savestate", true, false, false},
        {"poweroff", true, true, true},  // no snapshot is restored without checkpoints
        {"savestate", true, true, false},
        {"killed", false, false, true},  // a VM process that died under the guest
        // A snapshot taken once the VM had stopped (its process died just before the take) keeps
        // no running guest: its restore leaves the VM powered off.
        {"offline snapshot", true, false, true},
    };
    for (const auto& c : cases) {
        if (std::string(c.left) == "offline snapshot") {
            vm.poll_state(false);
            ASSERT_EQ(vm.poweroff_vm(), 0);
            std::string take = "snapshot \"zarvo_run\" take zarvo_61 ", output;
            ASSERT_EQ(run_vboxmanage(take, output, "take", true, false, false), 0) << output;
        } else if (std::string(c.left) == "killed") {
            ASSERT_EQ(kill(vm.vm_process_id, SIGKILL), 0);
            ASSERT_TRUE(wait_until([&] { return !process_running(vm.vm_process_id); }, 5));
        } else {
            vm.poll_state(false);  // a stop waits only for a VM it knows to be running
            ASSERT_EQ(std::string(c.left) == "poweroff" ? vm.poweroff_vm() : vm.stop_vm(), 0) << c.left;
            ASSERT_EQ(reported_state(), std::string(c.left) == "poweroff" ? "poweroff" : "saved");
        }
        vboxmanage::VBOX_VM next;
        configure(next);
        next.clock = &test_clock;
        next.disable_automatic_checkpoints = c.disable_automatic_checkpoints;
        ASSERT_EQ(next.run_vm(c.restore), 0) << c.left;
        EXPECT_EQ(next.guest_boots_afresh, c.afresh)
            << c.left << ", restore " << c.restore << ", checkpoints off " << c.disable_automatic_checkpoints;
        vm.vm_process_id = next.vm_process_id;
    }
}

TEST_F(RunVmTest, StateTableOverTheStandInsStates) {
    typedef std::function<void()> ACTION;
    const struct {
        const char* step;
        ACTION action;
        const char* state;  // what VirtualBox reports afterwards
        const char* flags;  // online saving restoring suspended crashed
    } steps[] = {
        {"start", [this] { ASSERT_EQ(vm.run_vm(false), 0); }, "running", "10000"},
        {"pause", [this] { ASSERT_EQ(vm.pause_vm(), 0); }, "paused", "10010"},
        {"resume", [this] { ASSERT_EQ(vm.resume_vm(), 0); }, "running", "10000"},
        {"save", [this] { ASSERT_EQ(vm.stop_vm(), 0); }, "saved", "00000"},
        {"start from the saved state, slowly",
         [this] {
             write_faults("startvm restoring 4\n");
             ASSERT_EQ(vm.start_vm(), 0);
         },
         "restoring", "10100"},
        {"kill the VM process",
         [this] {
             int pid = vm.vm_process_id;
             ASSERT_EQ(kill(pid, SIGKILL), 0);
             ASSERT_TRUE(wait_until([&] { return !process_running(pid); }, 5));
         },
         "aborted", "00001"},
        {"start slowly",
         [this] {
             write_faults("startvm starting 4\n");
             ASSERT_EQ(vm.start_vm(), 0);
         },
         "starting", "10000"},
        {"power off once running",
         [this] {
             ASSERT_TRUE(wait_until([&] { return reported_state() == "running"; }, 10));
             vm.poll_state(false);
             ASSERT_EQ(vm.poweroff_vm(), 0);
         },
         "poweroff", "00000"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.action();
        if (HasFatalFailure()) return;
        ASSERT_EQ(reported_state(), step.state);
        StderrCapture capture;
        vm.poll_state(true);
        std::string log = capture.text();
        std::string f;
        for (bool b : {vm.online, vm.saving, vm.restoring, vm.vm_suspended, vm.crashed}) f += b ? '1' : '0';
        EXPECT_EQ(f, step.flags);
        const bool listed = std::string(step.state) != "saved" && std::string(step.state) != "poweroff";
        EXPECT_EQ(count_of(log, std::string("It is in '") + step.state + "'."), listed ? 0 : 1) << log;
    }
}

// The host's floppy channel and the stand-in's guest agree on the image, and what the guest
// logs about it comes back through the guest-log relay of each poll.
TEST_F(RunVmTest, GuestReadsTheFloppyAndAnswers) {
    set_guest("#!sim-guest\nwaitfloppy\nfloppysend received\nlog done\n");
    vm.enable_floppyio = true;
    vm.floppy_image_file = "vm_floppy_3.img";
    ASSERT_EQ(vm.run_vm(false), 0);
    ASSERT_NE(vm.floppy, nullptr);
    EXPECT_EQ(vm.send_to_floppy("ZARVO_USERNAME=alice\nZARVO_TEAMNAME=crew"), 0);

    std::string relayed;
    ASSERT_TRUE(wait_until(
        [&] {
            StderrCapture capture;
            vm.poll_state(false);
            relayed += capture.text();
            return relayed.find("Guest Log: done") != std::string::npos;
        },
        10))
        << relayed;
    // The guest logs what it read as a line count and a digest.
    EXPECT_EQ(count_of(relayed, "Guest Log: floppy: 2 lines, digest "), 1) << relayed;
    EXPECT_EQ(count_of(relayed, "alice"), 0) << relayed;
    std::string answer;
    EXPECT_EQ(vm.receive_from_floppy(answer), 0);
    EXPECT_EQ(answer, "received");
}

TEST_F(RunVmTest, TeardownRemovesTheRunningVm) {
    start_counting_vm();
    vm.poll_state(false);
    int pid = vm.vm_process_id;
    vm.teardown_vm();
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }, 5));
    std::string list = "list vms";
    std::string vms;
    ASSERT_EQ(run_vboxmanage(list, vms, "list", true, false, false), 0);
    EXPECT_EQ(vms.find("zarvo_run"), std::string::npos) << vms;
    EXPECT_EQ(syntax_errors(), "");
}

// After the power-off VirtualBox holds the machine's session for a moment: the teardown's
// commands meet the lock and get through on the runner's retries (here with its real pauses).
TEST_F(RunVmTest, TeardownGetsThroughTheSessionsUnlockLag) {
    start_counting_vm();
    write_faults("* unlock-lag 0.6\n");
    vm.clock = &system_clock();
    vm.poll_state(false);
    forget_commands();
    vm.teardown_vm();
    std::string list = "list vms";
    std::string vms;
    ASSERT_EQ(run_vboxmanage(list, vms, "list", true, false, false), 0);
    EXPECT_EQ(vms.find("zarvo_run"), std::string::npos) << vms;
    int listings = 0;
    for (const ARGV& command : commands())
        listings += command.size() > 2 && command[0] == "snapshot" && command[2] == "list";
    EXPECT_GE(listings, 2) << "the first listing after the power-off meets the held session";
    EXPECT_EQ(syntax_errors(), "");
}

}  // namespace
