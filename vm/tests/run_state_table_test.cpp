// poll_state: VirtualBox's VMState values and the controller flags they
// give, the state messages, and what a poll refreshes. The scripted
// VBoxManage prints whatever state a case needs, including the states the
// stand-in never reaches.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "snapshot_scripted_vboxmanage.h"
#include "vm/vbox_vm.h"

namespace {

class PollStateTest : public ScriptedVBoxManageTest {
protected:
    void SetUp() override {
        ScriptedVBoxManageTest::SetUp();
        vm.clock = &test_clock;
        vm.vm_base_name = "zarvo_ab";
        vm.vm_name = "zarvo_ab";
    }
    void report_state(const std::string& state) {
        answer("showvminfo", "",
               "name=\"zarvo_ab\"\nVMState=\"" + state +
                   "\"\nVMStateChangeTime=\"2020-06-13T01:30:20.000000000\"\n");
    }
    // The flags as a string: online, saving, restoring, suspended, crashed.
    std::string flags() const {
        std::string f;
        for (bool b : {vm.online, vm.saving, vm.restoring, vm.vm_suspended, vm.crashed}) f += b ? '1' : '0';
        return f;
    }
    void set_all_flags(bool value) {
        vm.online = vm.saving = vm.restoring = vm.vm_suspended = vm.crashed = value;
    }
    vboxmanage::VBOX_VM vm;
};

TEST_F(PollStateTest, StateTable) {
    const struct {
        const char* state;
        const char* flags;  // online saving restoring suspended crashed
        bool not_running_message;
    } cases[] = {
        {"running", "10000", false},
        {"paused", "10010", false},
        {"starting", "10000", false},
        {"stopping", "10000", false},
        {"saving", "11000", false},
        {"restoring", "10100", false},
        {"livesnapshotting", "10000", false},
        {"deletingsnapshotlive", "10000", false},
        {"deletingsnapshotlivepaused", "10000", false},
        // The busy states of later versions: neither stopped nor crashed.
        {"onlinesnapshotting", "10000", false},
        {"snapshotting", "10000", false},
        {"deletingsnapshot", "10000", false},
        {"restoringsnapshot", "10000", false},
        {"settingup", "10000", false},
        {"teleportingin", "10000", false},
        {"aborted", "00001", false},
        {"aborted-saved", "00001", false},
        {"gurumeditation", "00001", false},
        {"poweroff", "00000", true},
        {"saved", "00000", true},
        {"teleported", "00000", true},
        {"Running", "00000", true},  // the comparison is exact
    };
    for (const auto& c : cases) {
        for (bool start_with : {false, true}) {
            report_state(c.state);
            set_all_flags(start_with);
            StderrCapture capture;
            vm.poll_state(true);
            std::string log = capture.text();
            EXPECT_EQ(flags(), c.flags) << "state '" << c.state << "'";
            EXPECT_EQ(
                count_of(log, std::string("VM is no longer is a running state. It is in '") + c.state + "'."),
                c.not_running_message ? 1 : 0)
                << c.state << "\n"
                << log;
        }
    }
}

// A value cut short or empty names no state: the flags stay, as for a failed query.
TEST_F(PollStateTest, IncompleteStateValueKeepsTheFlags) {
    for (const char* listing :
         {"name=\"zarvo_ab\"\nVMState=\"ru", "name=\"zarvo_ab\"\nVMState=\"ru\nVMStateChangeTime=\"x\"\n",
          "name=\"zarvo_ab\"\nVMState=\"\"\n"}) {
        answer("showvminfo", "", listing);
        set_all_flags(true);
        StderrCapture capture;
        vm.poll_state(true);
        EXPECT_EQ(flags(), "11111") << listing;
        EXPECT_EQ(capture.text().find("VM is no longer is a running state"), std::string::npos)
            << capture.text();
    }
}

// A state the table does not know says nothing while the VM's process runs: the flags stay
// and one warning is logged. Once the process is gone it counts as not running.
TEST_F(PollStateTest, UnknownStateWhileTheProcessRunsKeepsTheFlags) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    vm.vm_process_id = child;
    report_state("warping");
    vm.online = true;
    {
        StderrCapture capture;
        vm.poll_state(true);
        vm.poll_state(true);
        std::string log = capture.text();
        EXPECT_EQ(flags(), "10000");
        EXPECT_EQ(count_of(log, "WARNING: The VM is in a state unknown here ('warping')"), 1) << log;
        EXPECT_EQ(count_of(log, "VM is no longer is a running state"), 0) << log;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    StderrCapture capture;
    vm.poll_state(true);
    EXPECT_EQ(flags(), "00000");
    EXPECT_EQ(count_of(capture.text(), "VM is no longer is a running state. It is in 'warping'."), 1)
        << capture.text();
}

TEST_F(PollStateTest, QuietPollsLogNothing) {
    report_state("saved");
    StderrCapture capture;
    vm.poll_state(false);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(flags(), "00000");
    EXPECT_EQ(invocations(), std::vector<std::string>{"[showvminfo] [zarvo_ab] [--machinereadable]"});
}

TEST_F(PollStateTest, UnreadableStateKeepsTheFlags) {
    set_all_flags(true);
    answer("showvminfo", "", "name=\"zarvo_ab\"\n");
    vm.poll_state(true);
    EXPECT_EQ(flags(), "11111");

    report_state("poweroff");
    fail_when("showvminfo");
    {
        StderrCapture capture;
        vm.poll_state(true);
        EXPECT_EQ(capture.text().find("Error in"), std::string::npos) << "state queries fail silently";
    }
    EXPECT_EQ(flags(), "11111");
    EXPECT_EQ(invocations().size(), 2u) << "no retries";
    EXPECT_FALSE(std::ifstream(slot_dir + "/vbox_trace.txt").good()) << "no trace record for state queries";
}

TEST_F(PollStateTest, ChangeMessagesComeFromLoggingPollsOnly) {
    // The last reported state lives as long as the process: make it known first.
    report_state("poweroff");
    vm.poll_state(true);
    report_state("running");
    vm.poll_state(true);

    StderrCapture capture;
    report_state("paused");
    vm.poll_state(false);
    report_state("running");
    vm.poll_state(false);
    report_state("paused");
    vm.poll_state(false);
    vm.poll_state(true);
    vm.poll_state(true);
    report_state("saved");
    vm.poll_state(true);
    std::string log = capture.text();
    EXPECT_EQ(count_of(log, "VM state change detected."), 2) << log;
    EXPECT_EQ(count_of(log, "VM state change detected. (old = 'running', new = 'paused')"), 1) << log;
    EXPECT_EQ(count_of(log, "VM state change detected. (old = 'paused', new = 'saved')"), 1) << log;
    EXPECT_LT(log.find("It is in 'saved'."), log.find("new = 'saved'")) << "the not-running line comes first";
}

TEST_F(PollStateTest, VmLogTailIsRefreshedOnlyWhileOnline) {
    std::string logs = slot_dir + "/zarvo_ab/Logs";
    ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
    std::ofstream(logs + "/VBox.log")
        << "00:00:01.000000 Process ID: 4242\n00:00:02.000000 VERR_VMX_NO_VMX\n";

    vm.vm_log_tail = "old";
    report_state("poweroff");
    vm.poll_state(false);
    EXPECT_EQ(vm.vm_log_tail, "old");

    report_state("running");
    vm.poll_state(false);
    EXPECT_EQ(vm.vm_log_tail, "00:00:01.000000 Process ID: 4242\n00:00:02.000000 VERR_VMX_NO_VMX\n");
    EXPECT_TRUE(vm.log_shows_virtualization_missing());
}

TEST_F(PollStateTest, GuestLogIsRelayedByEveryPoll) {
    std::string logs = slot_dir + "/zarvo_ab/Logs";
    ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
    std::ofstream(logs + "/VBox.log") << "00:00:07.819182 VMMDev: Guest Log: BIOS: Boot : bseqnr=1\n";
    vm.vm_process_id = getpid();  // a VM process that was started and still runs
    report_state("poweroff");
    fail_when("showvminfo");  // relayed even when the state cannot be read
    StderrCapture capture;
    vm.poll_state(false);
    EXPECT_EQ(count_of(capture.text(), "Guest Log: BIOS: Boot : bseqnr=1"), 1);
}

TEST_F(PollStateTest, GoneVmProcessIsReported) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    vm.vm_process_id = child;  // a process id that no longer exists
    report_state("running");
    StderrCapture capture;
    vm.poll_state(false);
    EXPECT_EQ(count_of(capture.text(), "Status Report: virtualbox/vboxheadless is no longer running."), 1);
    EXPECT_EQ(flags(), "10000") << "the flags come from VirtualBox's state alone";

    vm.vm_process_id = getpid();
    StderrCapture quiet;
    vm.poll_state(false);
    EXPECT_EQ(count_of(quiet.text(), "no longer running"), 0);
}

}  // namespace
