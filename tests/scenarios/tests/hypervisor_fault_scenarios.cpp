// Rows where VBoxManage hangs, dies, floods or cannot tell the VM's state, and
// where the VM ends before it was ever seen running.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

namespace {

// Command limits of the test build: queries 3 s, changes and long commands 10 s.
const char SHORT_LIMITS[] = "VMHARBOR_TEST_COMMAND_LIMITS=3,10,10";

Scenario row(const std::string& name) {
    Scenario scenario;
    scenario.name = name;
    scenario.job = BASIC_JOB;
    scenario.guest = working_guest(1000);
    scenario.settings = basic_settings();
    scenario.test_seams = {SHORT_LIMITS};
    return scenario;
}

// Replaces the stand-in's faults once the monitoring loop runs: its first pass applies the
// preferences. (The task's first status, the VM's process id, comes before the wait for the VM to
// come online, whose state queries would meet the faults now and then.)
void faults_once_running(Scenario& scenario, const std::string& rules) {
    scenario.prepare = [rules](TaskRun& run) {
        run.when("stderr.txt", "Checkpoint Interval is now", [rules](TaskRun& r) { r.write_faults(rules); });
    };
}

}  // namespace

std::vector<Scenario> hypervisor_fault_scenarios() {
    std::vector<Scenario> rows;

    // Every state query hangs from then on; the quit is honoured once the hung query is stopped,
    // and the power-off needs no state to know the VM is gone.
    Scenario s = row("HungStateQueryIsStoppedAndTheQuitHonoured");
    faults_once_running(s, "showvminfo hang 600\n");
    s.actions = {"status+2:quit"};
    s.outcome = "temporary_exit";
    s.finish_file = ABSENT;
    s.temporary_exit_file = "86400\n";
    // The warning names what hung, and its limit.
    s.log_has = {
        "WARNING: Cannot read the VM's state (-182): the command \"query VM state\" (VBoxManage "
        "showvminfo, time limit 3 seconds) had no end within its limit and was stopped; it is taken "
        "as it was last read.",
        "[vmharbor: no end within 3 seconds, the command was stopped]", "Successfully stopped VM."};
    s.log_lacks = {"VM did not power off when requested."};
    s.commands_have = {" poweroff"};
    // The quit is answered within one command limit: the power-off waits for the VM process
    // to end (a process that ended but was not yet reaped counts as ended), not on a state
    // query that would hang for a whole limit once more.
    s.check = [](TaskRun& run) {
        std::vector<std::string> commands = run.commands();
        size_t poweroff = commands.size();
        for (size_t i = 0; i < commands.size() && poweroff == commands.size(); ++i) {
            if (contains(commands[i], " poweroff")) poweroff = i;
        }
        ASSERT_LT(poweroff, commands.size());
        for (size_t i = poweroff + 1; i < commands.size(); ++i) {
            EXPECT_FALSE(contains(commands[i], "showvminfo"))
                << "a state query after the power-off: " << commands[i];
        }
    };
    s.timeout = 90;
    rows.push_back(s);

    // A registration query that never answers: the environment needs cleaning.
    s = row("HungRegistrationQueryCleansUpTheEnvironment");
    s.faults = "showvminfo hang 600 times=1\n";
    s.outcome = "temporary_exit";
    s.finish_file = ABSENT;
    s.temporary_exit_file = "86400\nVM environment needed to be cleaned up.\n";
    s.log_has = {"ZARVO will be notified that it needs to clean up the environment."};
    s.commands_lack = {"createvm", "startvm"};
    rows.push_back(s);

    // A state query that prints without end: cut, stopped, and the task goes on to its end.
    s = row("FloodingStateQueryIsCut");
    s.guest = working_guest(6);
    faults_once_running(s, "showvminfo flood times=2\n");
    s.outcome = "finished";
    s.finish_file = "0\n";
    // The log shows the flood's head and its tail, which ends with the runner's note.
    s.log_has = {
        "WARNING: Cannot read the VM's state (-118): the command \"query VM state\" (VBoxManage "
        "showvminfo, time limit 3 seconds) printed without end and was stopped",
        "bytes of the output left out]\n" + std::string(1023, 'x') + "\n",
        "[vmharbor: output beyond 1048576 bytes, the command was stopped]",
        "The VM's state can be read again."};
    s.check = [](TaskRun& run) {
        EXPECT_LT(run.log().size(), 100000u) << "the flood reached the log";
        EXPECT_EQ(count_of(run.log(), "WARNING: Cannot read the VM's state"), 1)
            << "one run of failures, one line";
    };
    rows.push_back(s);

    // A snapshot whose VBoxManage crashed is no checkpoint.
    s = row("CrashedSnapshotIsNoCheckpoint");
    s.job = BASIC_JOB + "<minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n";
    s.settings.push_back("checkpoint_period=1");
    s.faults = "snapshot:take die SEGV\n";
    s.outcome = "temporary_exit";
    s.finish_file = ABSENT;
    s.temporary_exit_file = "86400\nVM job unmanageable, restarting later.\n";
    s.log_has = {"Error in create new snapshot for VM: -125",
                 "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-125)"};
    s.log_lacks = {"Checkpoint completed."};
    rows.push_back(s);

    // The state cannot be read and then the VM's process dies: it ends as a VM whose process
    // died, not watched for ever, and is restarted later with its files.
    s = row("StateQueryFailsAndTheVmDies");
    s.guest = guest_doing("sleep 4\ncrash\n");
    faults_once_running(s, "showvminfo empty\n");
    s.outcome = "temporary_exit";
    s.finish_file = ABSENT;
    s.temporary_exit_file = "86400\nVM process ended unexpectedly.\n";
    s.log_has = {"WARNING: Cannot read the VM's state (0)",
                 "NOTE: The VM's process ended unexpectedly while the VM was running; how it ended is not "
                 "known. (1 of 5)"};
    s.log_lacks = {"VM Premature Shutdown Detected."};
    s.commands_lack = {"unregistervm"};
    s.check = [](TaskRun& run) { EXPECT_EQ(count_of(run.log(), "WARNING: Cannot read the VM's state"), 1); };
    rows.push_back(s);

    // The VM's state cannot be read while the client aborts: the power-off stops waiting as soon
    // as the VM's process is gone.
    s = row("AbortWhileTheStateCannotBeRead");
    faults_once_running(s, "showvminfo fail 0x80004005\n");
    s.actions = {"status+3:abort"};
    s.outcome = "finished";
    s.exit_status = 194;
    s.finish_file = "194\n";
    s.log_has = {"Successfully stopped VM."};
    s.log_lacks = {"VM did not power off when requested."};
    s.commands_have = {" poweroff", "unregistervm"};
    s.timeout = 90;
    rows.push_back(s);

    // A guest that crashes while starting has done nothing for the task: its start is tried again
    // later, long before its online wait (200 s here) is over, and its media stay.
    s = row("GuestCrashesBeforeItIsOnline");
    s.online_timeout = 200;
    s.test_seams.clear();
    s.guest = "#!sim-guest\ncrash\n";
    s.outcome = "temporary_exit";
    s.finish_file = ABSENT;
    s.temporary_exit_file = "86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n";
    s.log_has = {"NOTE: VM stopped before it ever came online.", "new = 'aborted'"};
    s.log_lacks = {"VM failed to enter an online state", "VM Premature Shutdown Detected."};
    s.commands_lack = {"unregistervm", "--delete"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.slot_file("vm_image.vdi").rfind("#!sim-guest\ncrash\n", 0), 0u)
            << "the disk image is gone";
        EXPECT_EQ(run.slot_file("vbox_launch_retries.txt"), "1\n");
    };
    s.timeout = 90;
    rows.push_back(s);

    // A VM whose log never names its process is powered off, and its start is tried again later.
    s = row("StartWithoutProcessIdPowersTheVmOff");
    s.test_seams = {"VMHARBOR_TEST_START_POLLS=3"};
    s.faults = "startvm no-process-id\n";
    s.outcome = "temporary_exit";
    s.finish_file = ABSENT;
    s.temporary_exit_file = "86400\nVM environment needed to be cleaned up.\n";
    s.log_has = {"Powering off VM.", "VM failed to start.",
                 "NOTE: VirtualBox or the host failed during the VM's start (-182)"};
    s.log_lacks = {"(0x80bb0007)"};
    s.commands_have = {" poweroff"};
    s.commands_lack = {"unregistervm"};
    s.check = [](TaskRun& run) {
        std::string log = run.log();
        EXPECT_LT(log.find("Powering off VM."), log.find("VM failed to start.")) << log;
    };
    rows.push_back(s);

    return rows;
}
