// Rows where VirtualBox behaves as its later versions do on volunteers' hosts: warnings before
// the version, the extension pack's new name, busy and unknown machine states, states cut short.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const EMULATED &k61 = VBOX_61, &k70 = VBOX_70, &k71 = VBOX_71;

Scenario row(const std::string& name, const EMULATED& v) {
    Scenario scenario;
    scenario.name = name + "_" + v.name;
    scenario.job = BASIC_JOB;
    scenario.guest = working_guest(4);
    scenario.settings = basic_settings();
    scenario.faults = std::string("* version ") + v.version + "\n";
    scenario.outcome = "finished";
    scenario.finish_file = "0\n";
    return scenario;
}

// Adds the stand-in's rules once the monitoring loop runs: its first pass applies the
// preferences. (The task's first status, the VM's process id, comes before the wait for the VM to
// come online, whose state queries, which log nothing, would use up the rules now and then.)
void faults_once_running(Scenario& scenario, const std::string& rules) {
    std::string all = scenario.faults + rules;
    scenario.prepare = [all](TaskRun& run) {
        run.when("stderr.txt", "Checkpoint Interval is now", [all](TaskRun& r) { r.write_faults(all); });
    };
}

}  // namespace

std::vector<Scenario> vbox_version_scenarios() {
    std::vector<Scenario> rows;

    // A user name that is not the effective user's: the warning comes before the version on
    // every command. The version is still read (so the network limit is a bandwidth group, not
    // the adapter speed of 4.2 and older).
    for (const EMULATED& v : {k70, k71}) {
        Scenario s = row("WarningLineBeforeTheVersion", v);
        s.faults += "* user-warning\n";
        s.log_has = {"WARNING: VBoxManage printed more than its version",
                     std::string("(Version: ") + v.version + ")"};
        s.commands_have = {"bandwidthctl"};
        s.commands_lack = {"--nicspeed1"};
        s.check = [](TaskRun& run) {
            EXPECT_EQ(count_of(run.log(), "WARNING: VBoxManage printed more than its version"), 1);
        };
        rows.push_back(s);
    }

    // The extension pack, whichever name its version gives it, enables the remote desktop.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("RemoteDesktopWithTheExtensionPack", v);
        s.job = BASIC_JOB + "<enable_remotedesktop/>\n";
        s.faults += "list:extpacks extpack\n";
        s.log_has = {"Detected: Remote Desktop Enabled (localhost:"};
        s.log_lacks = {"Required extension pack not installed"};
        s.commands_have = {"--vrde on"};
        rows.push_back(s);
    }

    // A snapshot being taken or deleted while the loop looks: the VM is busy, not stopped.
    const struct {
        const EMULATED* v;
        const char* rule;
        const char* state;
    } busy[] = {{&k61, "snapshot:take onlinesnapshotting 3 times=1", "onlinesnapshotting"},
                {&k70, "snapshot:delete deletingsnapshotlive 3 times=1", "deletingsnapshotlive"},
                {&k71, "snapshot:take settingup 3 times=1", "settingup"}};
    for (const auto& b : busy) {
        Scenario s = row(std::string("BusyStateKeepsTheVmOnline_") + b.state, *b.v);
        s.job = BASIC_JOB + "<minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n";
        s.guest = working_guest(16);  // the first checkpoint comes after an offset of up to 9 s
        s.settings.push_back("checkpoint_period=1");
        s.faults += std::string(b.rule) + "\n";
        s.log_has = {"Checkpoint completed.", std::string("new = '") + b.state + "'"};
        s.log_lacks = {"VM is no longer is a running state", "Virtual machine exited."};
        rows.push_back(s);
    }

    // A state value cut short is no state; one the controller does not know, while the VM's
    // process runs, changes nothing and is logged once. Either way the task runs to its end.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("StateCutShortIsNoState", v);
        faults_once_running(s, "showvminfo cut-state times=3\n");
        s.log_has = {"WARNING: Cannot read the VM's state (0)", "The VM's state can be read again."};
        s.log_lacks = {"VM is no longer is a running state", "Virtual machine exited."};
        rows.push_back(s);

        s = row("UnknownStateWhileTheVmRuns", v);
        faults_once_running(s, "showvminfo state teleportingahead times=3\n");
        s.log_has = {"WARNING: The VM is in a state unknown here ('teleportingahead')"};
        s.log_lacks = {"VM is no longer is a running state", "Virtual machine exited."};
        s.check = [](TaskRun& run) { EXPECT_EQ(count_of(run.log(), "a state unknown here"), 1); };
        rows.push_back(s);
    }

    // 7.x leaves a VM whose process died with a saved state "aborted-saved": a VM process that
    // died, to be restarted later with the VM still registered, not a guest that shut itself
    // down after its work.
    for (const EMULATED& v : {k70, k71}) {
        Scenario s = row("AbortedSavedIsADeadVmProcess", v);
        s.guest = guest_doing("sleep 3\ncrash\n");
        s.faults += "* aborted-saved\n";
        s.outcome = "temporary_exit";
        s.finish_file = ABSENT;
        s.temporary_exit_file = "86400\nVM process ended unexpectedly.\n";
        s.log_has = {"new = 'aborted-saved'", "NOTE: The VM's process ended unexpectedly"};
        s.log_lacks = {"Virtual machine exited.", "VM Premature Shutdown Detected."};
        s.commands_lack = {"unregistervm"};
        s.check = [](TaskRun& run) {
            EXPECT_EQ(run.vboxmanage("showvminfo " + run.vm_name()), 0) << "the VM is no longer registered";
        };
        rows.push_back(s);
    }

    // VirtualBox holds the machine's session a moment after the VM process ends: the teardown
    // after the guest's completion and the restart after a quit with saved state meet the lock
    // (for 2 s here) and get through on the runner's retries.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("SessionUnlockLagAfterTheEnd", v);
        s.faults += "* unlock-lag 2\n";
        s.log_lacks = {"Error in"};
        s.check = [](TaskRun& run) {
            EXPECT_GE(run.count_commands("snapshot " + run.vm_name() + " list"), 2) << "the lock was not met";
            EXPECT_NE(run.vboxmanage("showvminfo " + run.vm_name()), 0) << "the VM is still registered";
            EXPECT_FALSE(run.slot_has("vm_image.vdi")) << "the finished task's disk is left";
        };
        rows.push_back(s);

        s = row("SessionUnlockLagBeforeTheRestart", v);
        s.job =
            BASIC_JOB +
            "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n<enable_vm_savestate_usage/>\n";
        s.settings.insert(s.settings.end(), {"checkpoint_period=1", "restarts=1"});
        s.actions = {"8:quit"};
        s.guest = working_guest(12);
        s.faults += "* unlock-lag 3\n";
        s.log_has = {"Checkpoint completed.", "Restore from previously saved snapshot."};
        s.log_lacks = {"Error in"};
        s.client_log_has = {"event restart run=2"};
        s.check = [](TaskRun& run) {
            EXPECT_EQ(run.summary()["runs"], "2");
            EXPECT_GE(run.count_commands("restorecurrent") + run.count_commands("startvm"), 3)
                << "the lock was not met";
        };
        rows.push_back(s);
    }

    // The network limit binds the first adapter to the VM's bandwidth group, without which
    // VirtualBox limits nothing: 200,000 bytes at 50 KiB/s take about four seconds.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("NetworkLimitTakesEffect", v);
        s.settings.push_back("max_bytes_sec_down=51200");
        s.guest =
            guest_doing("sleep 3\nlog receiving\nnet rx 200000\nlog received\nsleep 1\nwrite done.txt 0\n");
        s.commands_have = {" --limit 50K"};
        s.check = [](TaskRun& run) {
            EXPECT_EQ(run.count_commands("--nicbandwidthgroup1 " + run.vm_name() + "_net"), 1);
            std::string log = run.log();
            size_t receiving = log.find("Guest Log: receiving"), received = log.find("Guest Log: received");
            ASSERT_NE(receiving, std::string::npos) << log;
            ASSERT_NE(received, std::string::npos) << log;
            // Each line starts with its time stamp, "YYYY-MM-DD HH:MM:SS".
            auto seconds_of = [&](size_t at) {
                size_t line = log.rfind('\n', at);
                line = line == std::string::npos ? 0 : line + 1;
                return atoi(log.c_str() + line + 11) * 3600 + atoi(log.c_str() + line + 14) * 60 +
                       atoi(log.c_str() + line + 17);
            };
            EXPECT_GE(seconds_of(received) - seconds_of(receiving), 2)
                << "the limit did not hold the traffic";
        };
        rows.push_back(s);
    }

    // Starts, saves and snapshots that take seconds (2.5 s each here): the checkpoints, the save
    // at the quit and the start from it are waited for, within their time limits.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("SlowStartsSavesAndSnapshots", v);
        s.job =
            BASIC_JOB +
            "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n<enable_vm_savestate_usage/>\n";
        s.settings.insert(s.settings.end(), {"checkpoint_period=1", "restarts=1"});
        s.actions = {"10:quit"};
        s.guest = working_guest(12);
        s.faults += "* delay 2.5\n";
        s.log_has = {"Checkpoint completed.", "Restore from previously saved snapshot."};
        s.log_lacks = {"Error in", "[vmharbor: no end within"};
        s.client_log_has = {"event restart run=2"};
        s.check = [](TaskRun& run) { EXPECT_EQ(run.summary()["runs"], "2"); };
        s.timeout = 150;
        rows.push_back(s);
    }

    // A host without C.UTF-8: VBoxManage gets another UTF-8 locale's character set (one found
    // through LOCPATH here), without which VirtualBox 7 prints nothing. A host with no UTF-8
    // locale at all leaves the C locale, with a warning: 6.1 still answers, 7.x cannot.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("NoCUtf8LocaleTakesAnotherUtf8Locale", v);
        s.test_seams = {"VMHARBOR_TEST_MISSING_LOCALES=C.UTF-8,C.utf8"};
        s.prepare = [](TaskRun& run) {
            ASSERT_EQ(system(("mkdir -p '" + run.slot_dir + "/locales' && cp -r /usr/lib/locale/C.utf8 '" +
                              run.slot_dir + "/locales/tt_TT.UTF-8'")
                                 .c_str()),
                      0)
                << "this machine has no /usr/lib/locale/C.utf8 to copy";
            run.test_seams.push_back("LOCPATH=" + run.slot_dir + "/locales");
        };
        s.log_has = {
            "NOTE: This host has no C.UTF-8 locale: VBoxManage runs with the character set of tt_TT.UTF-8."};
        rows.push_back(s);

        s = row("NoUtf8LocaleAtAll", v);
        s.test_seams = {"VMHARBOR_TEST_MISSING_LOCALES=C.UTF-8,C.utf8"};
        s.log_has = {"WARNING: This host has no UTF-8 locale"};
        if (v.name != std::string("61")) {
            s.outcome = "temporary_exit";
            s.finish_file = ABSENT;
            s.temporary_exit_file = "86400\nCommunication with VM Hypervisor failed.\n";
            s.commands_lack = {"createvm"};
        }
        rows.push_back(s);
    }

    // Deleting the stale snapshot after a checkpoint merges its disk, which VirtualBox cannot do
    // while the disk is inaccessible (here its file came to carry another UUID): the checkpoint
    // fails, the task exits to be retried later, and its disk is kept.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("InaccessibleDiskFailsTheSnapshotMerge", v);
        s.job = BASIC_JOB + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n";
        s.guest = working_guest(30);
        s.settings.push_back("checkpoint_period=1");
        s.prepare = [](TaskRun& run) {
            run.when("stderr.txt", "Checkpoint completed.", [](TaskRun& r) {
                std::string image = r.slot_file("vm_image.vdi");
                size_t mark = image.rfind("#sim-uuid ");
                ASSERT_NE(mark, std::string::npos) << image;
                r.write_slot_file("vm_image.vdi",
                                  image.substr(0, mark) + "#sim-uuid 0f0f0f0f-1111-4222-8333-444444444444\n");
            });
        };
        s.outcome = "temporary_exit";
        s.finish_file = ABSENT;
        s.temporary_exit_file = "86400\nVM job unmanageable, restarting later.\n";
        s.log_has = {"Failed to delete snapshot",
                     "ERROR: Checkpoint maintenance failed, rescheduling task for a later time."};
        s.check = [](TaskRun& run) {
            EXPECT_TRUE(run.slot_has("vm_image.vdi")) << "the task's disk was deleted";
        };
        rows.push_back(s);
    }

    return rows;
}
