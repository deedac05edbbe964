// Rows whose task exits temporarily, to be restarted by the client later.
#include "platform/version.h"
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets the defaults for a task that exits temporarily; callers override fields afterwards. The
// exit file is compared as a whole, so reason_lines needs its closing line breaks, while ABSENT
// demands that no such file is there after the last run.
Scenario row(const std::string& name, const std::string& reason_lines) {
    Scenario scenario;
    scenario.name = name;
    scenario.job = BASIC_JOB;
    scenario.guest = idle_guest();
    scenario.settings = basic_settings();
    scenario.outcome = "temporary_exit";
    scenario.temporary_exit_file = reason_lines;
    scenario.finish_file = ABSENT;
    return scenario;
}

// The guest's lines of a log, from "Guest Log:" to the end of each line.
std::vector<std::string> guest_lines(const std::string& log) {
    // Cutting off what stands before the marker lets lines of the task log be compared with those
    // of the VM's own log, whatever prefix each log adds.
    std::vector<std::string> lines;
    const std::string marker = "Guest Log: ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return lines;
}

// A number in a status message ("<fraction_done>0.25</fraction_done>"); -1 when it has none.
double status_value(const std::string& message, const std::string& element) {
    size_t at = message.find("<" + element + ">");
    return at == std::string::npos ? -1 : atof(message.c_str() + at + element.size() + 2);
}

// The status messages the client had from the first run (before its restart) and from the second.
std::vector<std::string> statuses_of_run(TaskRun& run, int number) {
    std::vector<std::string> statuses;
    std::istringstream lines(run.slot_file("zarvo_client_log.txt"));
    int current = 1;
    for (std::string line; std::getline(lines, line);) {
        if (contains(line, " event restart run=2")) current = 2;
        if (current == number && contains(line, " status_reports ")) statuses.push_back(line);
    }
    return statuses;
}

// A task that takes checkpoints often (its first within about ten seconds),
// quits after 16 seconds and is restarted once.
Scenario quit_and_restart(const std::string& name, const std::string& job_extra) {
    Scenario scenario = row(name, ABSENT);
    scenario.job = BASIC_JOB + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n" + job_extra;
    scenario.guest = working_guest(26);
    scenario.settings.insert(scenario.settings.end(), {"checkpoint_period=1", "restarts=1"});
    scenario.actions = {"16:quit"};
    scenario.outcome = "finished";
    scenario.finish_file = "0\n";
    scenario.log_has = {"Checkpoint completed.", "Restore from previously saved snapshot."};
    scenario.client_log_has = {"event app_start run=2", "event restart run=2"};
    scenario.check = [](TaskRun& run) {
        EXPECT_EQ(run.summary()["runs"], "2");
        // The second run's VM log: the guest went on from its checkpoint, not from its start.
        std::string vm_log = run.slot_file("VBox.log");
        EXPECT_TRUE(contains(vm_log, "Guest Log: working 26\n")) << vm_log;
        EXPECT_FALSE(contains(vm_log, "Guest Log: working 2\n")) << vm_log;
        EXPECT_EQ(count_of(run.log(), "): vmharbor (" VMHARBOR_VERSION "): starting"), 2);
        // The second run relays its own VM's guest lines, each once: none of the first VM's
        // log again, none of the new one's held back.
        std::string task_log = run.log();
        size_t second_run = task_log.rfind("): vmharbor (" VMHARBOR_VERSION "): starting");
        EXPECT_EQ(guest_lines(task_log.substr(second_run)), guest_lines(vm_log));
    };
    scenario.timeout = 150;
    return scenario;
}

// Kills the VM's process (the one its VM log names), as the host's out-of-memory killer does.
void kill_vm_process(TaskRun& run) {
    std::string log = run.slot_file(run.vm_name() + "/Logs/VBox.log");
    size_t at = log.rfind("Process ID: ");
    ASSERT_NE(at, std::string::npos) << log;
    pid_t pid = atoi(log.c_str() + at + 12);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, SIGKILL), 0);
}

// A guest that waits for its init data on the floppy each time it boots afresh and counts its
// reads in "shared/reads.txt" (a restored guest does not read again), then does `work`.
Scenario floppy_restart(const std::string& name, const std::string& work) {
    Scenario scenario = row(name, ABSENT);
    scenario.job = BASIC_JOB + "<enable_floppyio/>\n";
    scenario.guest = "#!sim-guest\nwaitfloppy floppy.txt\nappend reads.txt read\n" + work;
    scenario.settings.push_back("restarts=1");
    scenario.outcome = "finished";
    scenario.finish_file = "0\n";
    scenario.client_log_has = {"event restart run=2"};
    scenario.timeout = 150;
    return scenario;
}

// The host-to-guest flag of the task's floppy image (byte 28670); -1 without an image.
int floppy_flag(const TaskRun& run) {
    std::string image = run.slot_file("vm_floppy_2.img");
    return image.size() == 28672 ? image[28670] : -1;
}

// The fault makes startvm report the given error, and the reason is the text vmharbor is expected
// to leave for it. No log lines are set here, so callers can simply assign log_has on the returned
// row.
Scenario refused_start(const std::string& name, const std::string& error, const std::string& reason) {
    Scenario scenario = row(name, "86400\n" + reason + "\n");
    scenario.faults = "startvm start-error " + error + "\n";
    return scenario;
}

// VirtualBox older than 4.3 has fewer options; the gate stops the task before any of them is used.
Scenario version_gate(const std::string& version) {
    std::string name = "VersionGate_" + version.substr(0, version.find('r'));
    for (char& c : name) c = c == '.' ? '_' : c;
    Scenario scenario =
        row(name, "86400\nIncompatible version of VirtualBox detected; please upgrade.\nnotice\n");
    scenario.faults = "--version version " + version + "\n";
    scenario.log_has = {"Incompatible version of VirtualBox detected. Please upgrade to a later version."};
    scenario.commands_lack = {"createvm", "startvm"};
    return scenario;
}

Scenario host_not_ready(const std::string& name, const std::string& fault, const std::string& reason) {
    Scenario scenario = row(name, "86400\n" + reason + "\n");
    scenario.faults = fault + "\n";
    // Callers with a further log line must append to this list, as assigning it would drop the
    // line that the readiness rows share.
    scenario.log_has = {"Could not communicate with VM Hypervisor. Rescheduling execution for a later date."};
    scenario.commands_lack = {"createvm", "startvm"};
    return scenario;
}

}  // namespace

std::vector<Scenario> temporary_scenarios() {
    std::vector<Scenario> rows;

    Scenario s = quit_and_restart("QuitPowersOffAndTheRestartResumesFromTheCheckpoint", "");
    s.commands_have = {"poweroff", "restorecurrent"};
    s.commands_lack = {"savestate"};
    rows.push_back(s);

    // Between the two runs the checkpoint file is lost; the VM and its snapshot are still there.
    s = quit_and_restart("LostCheckpointFileAndTheRestartStillRestoresTheSnapshot", "");
    s.prepare = [](TaskRun& run) {
        run.when("zarvo_client_log.txt", "event restart",
                 [](TaskRun& r) { EXPECT_EQ(unlink((r.slot_dir + "/vbox_checkpoint.xml").c_str()), 0); });
    };
    s.log_has.push_back("WARNING: Checkpoint file 'vbox_checkpoint.xml' cannot be used (-108)");
    // What the file lost comes from the snapshot's name and the client, so neither count falls.
    s.log_has.push_back(") and a CPU time of ");
    s.check = [check = s.check](TaskRun& run) {
        check(run);
        std::string log = run.log();
        const std::string note = "NOTE: Going on with an elapsed time of ";
        size_t at = log.find(note);
        ASSERT_NE(at, std::string::npos) << log;
        double elapsed = atof(log.c_str() + at + note.size());
        EXPECT_GT(elapsed, 0) << log.substr(at, 200);
        EXPECT_TRUE(contains(log.substr(at, 200), "(snapshot 'zarvo_")) << log.substr(at, 200);
        double checkpoint_cpu = 0;
        for (const std::string& status : statuses_of_run(run, 1)) {
            checkpoint_cpu = std::max(checkpoint_cpu, status_value(status, "checkpoint_cpu_time"));
        }
        std::vector<std::string> second = statuses_of_run(run, 2);
        ASSERT_FALSE(second.empty());
        EXPECT_GT(checkpoint_cpu, 0);
        EXPECT_GE(status_value(second.front(), "current_cpu_time"), checkpoint_cpu) << second.front();
        // A fresh checkpoint file holds them.
        std::string file = run.slot_file("vbox_checkpoint.xml");
        EXPECT_GE(status_value(file, "elapsed_time"), elapsed) << file;
    };
    rows.push_back(s);

    // A restore takes the guest back to its snapshot, but the fraction-done file in "shared" (on
    // the host) keeps what the guest wrote later: the restarted task reports the fraction done
    // recorded with the snapshot until the guest writes the file again. Here the later value is
    // written once the first checkpoint is done, and the next checkpoint fails, which ends the
    // first run without a checkpoint of it.
    s = row("FractionDoneAfterARestoreIsTheSnapshots", ABSENT);
    s.job = BASIC_JOB +
            "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n"
            "<fraction_done_filename>progress</fraction_done_filename>\n";
    // (CPU time before the checkpoint: a checkpoint without any is no point to restore.)
    s.guest = "#!sim-guest\nburn 0.5\nprogress progress 0.25\nsleep 20\nwrite done.txt 0\n";
    s.settings.insert(s.settings.end(), {"checkpoint_period=1", "restarts=1"});
    s.prepare = [](TaskRun& run) {
        run.when("stderr.txt", "Checkpoint completed.", [](TaskRun& r) {
            // A take is tried six times in all: the whole checkpoint fails.
            r.write_faults("snapshot:take fail 0x80004005 times=6\n");
            r.drop_shared_file("progress", "0.25\n0.9\n");
        });
    };
    s.outcome = "finished";
    s.finish_file = "0\n";
    s.log_has = {"ERROR: Checkpoint maintenance failed", "Restore from previously saved snapshot."};
    s.client_log_has = {"event restart run=2"};
    s.check = [](TaskRun& run) {
        std::vector<std::string> second = statuses_of_run(run, 2);
        ASSERT_FALSE(second.empty());
        for (const std::string& status : second) {
            double fraction = status_value(status, "fraction_done");
            EXPECT_TRUE(fraction >= 0 && fraction <= 0.25 + 1e-9)
                << "a fraction done the restored guest never reached: " << status;
        }
    };
    s.timeout = 120;
    rows.push_back(s);

    s = quit_and_restart("QuitWithSavedStateAndTheRestartResumes", "<enable_vm_savestate_usage/>\n");
    s.commands_have = {"savestate"};
    s.check = [check = s.check](TaskRun& run) {
        check(run);
        // The quit took one more snapshot and then saved the VM's state.
        std::vector<std::string> commands = run.commands();
        size_t save = 0;
        for (size_t i = 0; i < commands.size(); ++i)
            if (contains(commands[i], "savestate")) save = i;
        ASSERT_GT(save, 0u);
        bool snapshot_before = false;
        for (size_t i = save; i-- > 0 && !contains(commands[i], "startvm");)
            snapshot_before = snapshot_before || contains(commands[i], "snapshot " + run.vm_name() + " take");
        EXPECT_TRUE(snapshot_before) << "no snapshot between the start and the saved state";
    };
    rows.push_back(s);

    // The first run ends before its first checkpoint, so the restarted one boots the guest of the
    // VM it finds registered afresh: the guest waits for its init data again, and gets it.
    s = floppy_restart("QuitBeforeTheFirstCheckpointAndTheFreshGuestGetsItsInitDataAgain",
                       "sleep 14\nwrite done.txt 0\n");
    s.actions = {"10:quit"};
    s.log_has = {"Guest Log: floppy: ", "its init data goes on the floppy again."};
    s.log_lacks = {"Restore from previously saved snapshot.", "Checkpoint completed."};
    s.commands_lack = {"restorecurrent", "savestate"};
    s.prepare = [](TaskRun& run) {
        run.when("zarvo_client_log.txt", "event restart", [](TaskRun& r) {
            EXPECT_EQ(r.slot_file("shared/reads.txt"), "read\n") << "the first guest did not read its data";
            EXPECT_EQ(floppy_flag(r), 0) << "the first guest left its data unread";
        });
    };
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.summary()["runs"], "2");
        EXPECT_EQ(run.slot_file("shared/reads.txt"), "read\nread\n");
        std::string got = run.slot_file("shared/floppy.txt");  // the second guest's
        EXPECT_EQ(got, run.slot_file("init_data.xml")) << "the second guest read something else";
        EXPECT_EQ(count_of(run.log(), "its init data goes on the floppy again."), 1)
            << "only the second run writes to an image it did not make";
    };
    rows.push_back(s);

    // The VM process dies under the guest before the first checkpoint: the same fresh boot.
    s = floppy_restart("KilledVmProcessBeforeTheFirstCheckpointAndTheFreshGuestGetsItsInitDataAgain",
                       "sleep 3\nwrite done.txt 0\n");
    s.prepare = [](TaskRun& run) {
        run.when("stderr.txt", "Guest Log: floppy: ", [](TaskRun& r) { kill_vm_process(r); });
    };
    s.log_has = {"NOTE: The VM's process ended unexpectedly while the VM was running", "(1 of 5)",
                 "its init data goes on the floppy again."};
    s.log_lacks = {"Restore from previously saved snapshot."};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.summary()["runs"], "2");
        EXPECT_EQ(run.slot_file("shared/reads.txt"), "read\nread\n");
        EXPECT_EQ(run.slot_file("shared/floppy.txt"), run.slot_file("init_data.xml"));
    };
    rows.push_back(s);

    // After a checkpoint the restarted run restores the guest, which read its data before the
    // snapshot: nothing new reaches the floppy, whose flag stays as the guest left it.
    s = floppy_restart("QuitAfterACheckpointAndTheRestoredGuestFindsNothingNewOnTheFloppy",
                       working_guest(26).substr(std::string("#!sim-guest\n").size()));
    s.job = *s.job + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n";
    s.settings.push_back("checkpoint_period=1");
    s.actions = {"16:quit"};
    s.log_has = {"Checkpoint completed.", "Restore completed."};
    s.log_lacks = {"its init data goes on the floppy again."};
    {
        auto flag_after_restore = std::make_shared<int>(-2);
        s.prepare = [flag_after_restore](TaskRun& run) {
            run.when("stderr.txt", "Restore completed.", [flag_after_restore](TaskRun& r) {
                // Long enough for the VM to come online and the launch to get past the floppy.
                usleep(5000000);
                *flag_after_restore = floppy_flag(r);
            });
        };
        s.check = [flag_after_restore](TaskRun& run) {
            EXPECT_EQ(run.summary()["runs"], "2");
            EXPECT_EQ(run.slot_file("shared/reads.txt"), "read\n") << "the restored guest read again";
            EXPECT_EQ(*flag_after_restore, 0) << "the restored run wrote to the floppy";
            std::string vm_log = run.slot_file("VBox.log");  // the second run's
            EXPECT_TRUE(contains(vm_log, "Guest Log: working 26\n")) << vm_log;
            EXPECT_FALSE(contains(vm_log, "Guest Log: floppy: ")) << vm_log;
        };
    }
    rows.push_back(s);

    // VirtualBox 4.2.0 limits the network only through the adapter's speed, which only a stopped
    // VM takes; the restore brings back the snapshot's settings, so the speed is set after it.
    // (The VM is made by a later version, whose creation commands 4.2.0 would not all take; the
    // restarted task meets 4.2.0.)
    s = quit_and_restart("AdapterSpeedOfVirtualBox420IsSetAfterTheRestore", "<enable_network/>\n");
    s.prepare = [](TaskRun& run) {
        run.when("zarvo_client_log.txt", "event restart",
                 [](TaskRun& r) { r.write_faults("* version 4.2.0r80737\n"); });
    };
    s.settings.push_back("max_bytes_sec_up=8192");
    s.check = [check = s.check](TaskRun& run) {
        check(run);
        std::vector<std::string> commands = run.commands();
        size_t restore = commands.size();
        for (size_t i = 0; i < commands.size(); ++i) {
            if (contains(commands[i], "restorecurrent")) restore = i;
        }
        ASSERT_LT(restore, commands.size());
        size_t speed = commands.size(), start = commands.size();
        for (size_t i = restore + 1; i < commands.size(); ++i) {
            if (speed == commands.size() && contains(commands[i], "--nicspeed1 8")) speed = i;
            if (start == commands.size() && contains(commands[i], "startvm")) start = i;
        }
        EXPECT_LT(speed, start) << "no adapter speed between the restore and the start";
        EXPECT_LT(start, commands.size());
        for (size_t i = 0; i < restore; ++i)
            EXPECT_FALSE(contains(commands[i], "--nicspeed1")) << commands[i];
    };
    rows.push_back(s);

    s = row("LostHeartbeats", "86400\n");
    s.settings.push_back("client_pid=none");  // with a known client process the runtime watches that instead
    s.actions = {"3:stop_heartbeats"};
    s.commands_have = {"poweroff"};
    s.commands_lack = {"unregistervm"};
    s.client_log_has = {"event action stop_heartbeats"};
    s.timeout = 100;
    rows.push_back(s);

    s = row("VanishedClientProcess", "86400\n");
    s.settings.push_back("client_pid=helper");
    s.actions = {"3:kill_client_pid"};
    s.log_has = {"ZARVO client no longer exists - exiting"};
    s.commands_have = {"poweroff"};
    s.commands_lack = {"unregistervm"};
    s.timeout = 100;
    rows.push_back(s);

    s = row("TemporaryExitFileFromTheGuest", "600\nback soon\nnotice\n");
    s.prepare = [](TaskRun& run) {
        run.when("zarvo_client_log.txt", " status_reports ",
                 [](TaskRun& r) { r.drop_shared_file("retry.txt", "600\n1\nback soon\n"); });
    };
    s.log_has = {"VM Temporary Exit File Detected.", "VM Temporary Exit Message: back soon\n.",
                 "Checkpoint completed."};
    s.commands_have = {" take zarvo_", " poweroff"};
    s.commands_lack = {"unregistervm"};
    s.check = [](TaskRun& run) {
        EXPECT_FALSE(run.slot_has("shared/retry.txt")) << "the trigger file was not deleted";
    };
    rows.push_back(s);

    // The checkpoint falls before the loop first measured the VM's CPU time.
    s = row("TemporaryExitInTheFirstPassesAndTheRestartRestoresItsSnapshot", ABSENT);
    s.guest = guest_doing(
        "burn 0.05\nsleep 1\nwrite retry.txt 1\nsleep 4\nlog went on from the checkpoint\n"
        "write done.txt 0\n");
    s.settings.push_back("restarts=1");
    s.outcome = "finished";
    s.finish_file = "0\n";
    s.log_has = {"VM Temporary Exit File Detected.", "Checkpoint completed.", "Restore completed."};
    s.commands_have = {"restorecurrent"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.summary()["runs"], "2");
        std::string vm_log = run.slot_file("VBox.log");  // the second run's
        EXPECT_TRUE(contains(vm_log, "Guest Log: went on from the checkpoint")) << vm_log;
        EXPECT_FALSE(contains(vm_log, "Guest Log: guest up")) << "the guest booted afresh:\n" << vm_log;
    };
    s.timeout = 150;
    rows.push_back(s);

    // Started by a client (the file is there), so not a standalone run with a window.
    s = row("InitDataThatCannotBeRead", "600\nInit data file could not be read.\n");
    s.without_client = true;
    s.outcome.clear();
    s.prepare = [](TaskRun& run) {
        run.write_slot_file("init_data.xml", "<app_init_data>\n<slot>2</slot>\n");
    };
    s.log_has = {"Init data file is there but cannot be read (-112)"};
    s.log_lacks = {"standalone mode", "zarvo_standalone"};
    s.commands_lack = {"createvm", "startvm"};
    rows.push_back(s);

    // A named pipe would hold the open for good: it is refused as a file that cannot be read.
    s = row("InitDataIsANamedPipe", "600\nInit data file could not be read.\n");
    s.without_client = true;
    s.outcome.clear();
    s.prepare = [](TaskRun& run) { ASSERT_EQ(mkfifo((run.slot_dir + "/init_data.xml").c_str(), 0644), 0); };
    s.log_has = {"Init data file is there but cannot be read (-108)"};
    s.log_lacks = {"standalone mode", "zarvo_standalone"};
    s.commands_lack = {"createvm", "startvm"};
    s.timeout = 60;
    rows.push_back(s);

    s = row("SessionLockDuringPause", "86400\nVM job unmanageable, restarting later.\n");
    s.faults = "controlvm:pause fail 0x80bb0007\n";
    s.actions = {"status+2:suspend"};
    s.log_has = {"ERROR: VM task failed to pause, rescheduling task for a later time."};
    s.commands_have = {"pause", "poweroff"};
    s.timeout = 150;
    rows.push_back(s);

    s = row("SessionLockDuringResume", "86400\nVM job unmanageable, restarting later.\n");
    s.faults = "controlvm:resume fail 0x80bb0007\n";
    s.actions = {"status+2:suspend", "status+6:resume"};
    s.log_has = {"ERROR: VM task failed to resume, rescheduling task for a later time."};
    s.commands_have = {"pause", "resume", "poweroff"};
    s.timeout = 150;
    rows.push_back(s);

    s = row("SessionLockAtStart", "86400\nVM environment needed to be cleaned up.\n");
    s.faults = "startvm fail 0x80bb0007\n";
    s.log_has = {"NOTE: VM session lock error encountered."};
    s.timeout = 150;
    rows.push_back(s);

    s = row("SixtyFourBitGuestWithoutAcceleration", "86400\nPlease upgrade ZARVO to the latest version.\n");
    s.job = "<os_name>Linux26_64</os_name>\n<memory_size_mb>64</memory_size_mb>\n";
    s.settings.push_back("p_features=fpu vme de pse tsc msr pae sse sse2");
    s.log_has = {"Hardware acceleration CPU extensions not detected.", "VM type requires acceleration"};
    s.commands_lack = {"startvm"};
    rows.push_back(s);

    rows.push_back(refused_start("HostOutOfMemoryAtStart", "VERR_NO_MEMORY",
                                 "VM Hypervisor was unable to allocate enough memory to start VM."));
    rows.back().log_has = {
        "VirtualBox has failed to allocate enough memory to start the configured virtual machine."};

    // The VM stops with the allocation failure in its log, whether it crashes or powers off.
    for (const char* end : {"crash", "poweroff"}) {
        s = row(std::string("HostOutOfMemoryWhileRunning") +
                    (std::string(end) == "crash" ? "" : "ThenPoweredOff"),
                "86400\nVM Hypervisor was unable to allocate enough memory.\n");
        s.guest = guest_doing(std::string("sleep 2\nvmlog VERR_NO_MEMORY\nsleep 2\n") + end + "\n");
        s.log_has = {"NOTE: VirtualBox has failed to allocate enough memory to continue."};
        s.commands_lack = {"unregistervm"};
        rows.push_back(s);
    }

    rows.push_back(refused_start("AnotherHypervisorHoldsTheAcceleration", "VERR_VMX_IN_VMX_ROOT_MODE",
                                 "Forign VM Hypervisor locked hardware acceleration features."));
    rows.back().log_has = {"another hypervisor has locked the hardware acceleration"};

    s = row("VBoxManageDoesNotAnswerItsVersion", "86400\nDetection of VM Hypervisor failed.\n");
    // VBoxManage cannot reach the VirtualBox service when asked its version (it is asked again
    // with growing pauses first). A version answer without an error code counts as an answer.
    s.faults = "--version fail 0x80080005\n";
    s.timeout = 150;
    s.log_has = {"Could not detect VM Hypervisor. Rescheduling execution for a later date."};
    s.commands_lack = {"createvm", "startvm"};
    rows.push_back(s);

    for (const char* version : {"4.2.6r82870", "4.2.18r88780", "4.3.0r88977"})
        rows.push_back(version_gate(version));

    // The readiness checks all run; the last one that fails gives the reason.
    rows.push_back(
        host_not_ready("HostInfoEmpty", "list:hostinfo empty", "Communication with VM Hypervisor failed."));
    rows.back().log_has.push_back(
        "WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
    rows.push_back(host_not_ready("HostInfoWithoutProcessorCount", "list:hostinfo no-processor-count",
                                  "Communication with VM Hypervisor failed."));
    rows.back().log_lacks = {"(Possibly Out of Memory)"};
    rows.push_back(host_not_ready("KernelModuleNotLoaded", "* vboxdrv-warning",
                                  "Please update/recompile VirtualBox kernel drivers."));

    s = row("SandboxTogetherWithAWindow", "86400\nIncompatible configuration detected.\n");
    s.settings.insert(s.settings.end(), {"using_sandbox=1", "vbox_window=1"});
    s.log_has = {
        "Detected: Sandbox Configuration Enabled", "Invalid configuration detected.",
        "NOTE: ZARVO cannot be installed as a service and run VirtualBox in headfull mode at the same time."};
    s.commands_lack = {"createvm"};
    rows.push_back(s);

    s = row("SlotLockHeldByAnotherProcess", "600\nWaiting to acquire lock\n");
    {
        // Another process holds the lock until the test has looked at the outcome.
        auto holder = std::make_shared<pid_t>(0);
        s.prepare = [holder](TaskRun& run) {
            std::string lock = run.slot_dir + "/zarvo_lockfile";
            *holder = fork();
            ASSERT_GE(*holder, 0);
            if (*holder == 0) {
                int quiet = open("/dev/null", O_RDWR);  // keeps no pipe of the test runner open
                dup2(quiet, 1);
                dup2(quiet, 2);
                int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
                struct flock whole = {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) _exit(1);
                for (int i = 0; i < 1800 && getppid() != 1; ++i) usleep(100000);
                _exit(0);
            }
            for (int i = 0; i < 100 && access(lock.c_str(), F_OK) != 0; ++i) usleep(20000);
        };
        s.check = [holder](TaskRun&) {
            if (*holder <= 0) return;
            kill(*holder, SIGKILL);
            waitpid(*holder, nullptr, 0);
        };
    }
    s.log_has = {"Can't acquire lockfile (-154) - waiting 35s", "Can't acquire lockfile (-154) - exiting"};
    s.commands_lack = {"createvm", "startvm"};
    s.lock_file_left = true;  // it belongs to the other process
    s.timeout = 100;
    rows.push_back(s);

    s = row("FailedCheckpoint", "86400\nVM job unmanageable, restarting later.\n");
    s.job = BASIC_JOB + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n";
    s.settings.push_back("checkpoint_period=1");
    s.faults = "snapshot:take fail 0x80004005\n";
    s.log_has = {"ERROR: Checkpoint maintenance failed, rescheduling task for a later time. ("};
    s.commands_have = {"poweroff"};
    s.timeout = 100;
    rows.push_back(s);

    // The service went away in the restarted run's snapshot restore: the next process restores it
    // again, so the VM and its snapshot are left as they are.
    s = row("ServiceGoneDuringTheSnapshotRestore", "86400\nVM environment needed to be cleaned up.\n");
    // The first run takes a checkpoint and quits; the restarted run must restore it.
    s.settings.insert(s.settings.end(), {"checkpoint_period=1", "restarts=1"});
    s.job = BASIC_JOB + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n";
    s.guest = working_guest(1000);
    // Only a restarted run restores a snapshot, so the rule waits for the second run.
    s.faults = "snapshot:restorecurrent rpc\n";
    s.actions = {"status+14:quit"};
    s.log_has = {"NOTE: VirtualBox or the host failed during the VM's snapshot restore"};
    s.log_lacks = {"VboxSvc crashed"};
    s.check = [](TaskRun& run) {
        std::vector<std::string> commands = run.commands();
        size_t restore = 0;
        for (size_t i = 0; i < commands.size(); ++i)
            if (contains(commands[i], "snapshot") && contains(commands[i], "restorecurrent")) restore = i;
        ASSERT_GT(restore, 0u) << "the restarted run did not restore the snapshot";
        for (size_t i = restore; i < commands.size(); ++i) {
            EXPECT_FALSE(contains(commands[i], "unregistervm")) << commands[i];
            EXPECT_FALSE(contains(commands[i], "startvm")) << commands[i];
        }
        EXPECT_EQ(run.summary()["runs"], "2");
    };
    s.timeout = 150;
    rows.push_back(s);

    // The VM's process dies under the guest: the host's trouble, not the task's. The task exits
    // temporarily with the VM registered and every file kept, and says how often in a row it has
    // happened.
    s = row("VmProcessCrashes", "86400\nVM process ended unexpectedly.\n");
    s.guest = guest_doing("sleep 2\ncrash\n");
    s.log_has = {"new = 'aborted'",
                 "NOTE: The VM's process ended unexpectedly while the VM was running; how it ended is not "
                 "known. (1 of 5)",
                 "restarted later, from its start (it has no checkpoint yet)."};
    s.log_lacks = {"VM Premature Shutdown Detected."};
    s.commands_lack = {"unregistervm", "--delete"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.slot_file("vm_image.vdi").rfind("#!sim-guest\n", 0), 0u) << "the disk image is gone";
        EXPECT_EQ(run.slot_file("vbox_vm_process_deaths.txt"), "1\n");
        EXPECT_EQ(run.vboxmanage("showvminfo " + run.vm_name()), 0) << "the VM is no longer registered";
    };
    rows.push_back(s);

    // The VM's process dies while its snapshot is taken, which then fails: the checkpoint's
    // failure is that death, counted as any other, so that a VM that always dies there is given
    // up in the end rather than restarted for ever.
    s = row("VmProcessThatDiesUnderItsSnapshotIsCounted", "86400\nVM process ended unexpectedly.\n");
    s.job = BASIC_JOB + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n";
    s.guest = working_guest(1000);
    s.settings.push_back("checkpoint_period=1");
    s.faults = "snapshot:take fail 0x80004005\n";
    s.prepare = [](TaskRun& run) {
        run.when("stderr.txt", "Creating new snapshot for VM.", [](TaskRun& r) { kill_vm_process(r); });
    };
    s.log_has = {"ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (",
                 "NOTE: The VM's process ended unexpectedly while the VM was running", "(1 of 5)",
                 "restarted later, from its start (it has no checkpoint yet)."};
    s.log_lacks = {"Checkpoint completed."};
    s.commands_lack = {"unregistervm", "--delete"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.slot_file("vbox_vm_process_deaths.txt"), "1\n");
        EXPECT_EQ(run.vboxmanage("showvminfo " + run.vm_name()), 0) << "the VM is no longer registered";
    };
    s.timeout = 100;
    rows.push_back(s);

    // Killed after a checkpoint: the restarted task restores it, the guest goes on from the
    // checkpoint's count, and elapsed and CPU time go on from the checkpoint file (the job's
    // duration makes the fraction done tell the elapsed time).
    s = row("KilledVmProcessAndTheRestartResumesFromTheCheckpoint", ABSENT);
    s.job = BASIC_JOB +
            "<minimum_checkpoint_interval>8</minimum_checkpoint_interval>\n"
            "<job_duration>1000</job_duration>\n";
    s.guest = working_guest(30);
    s.settings.insert(s.settings.end(), {"checkpoint_period=1", "restarts=1"});
    {
        auto at_restart = std::make_shared<std::string>();
        s.prepare = [at_restart](TaskRun& run) {
            // Some seconds after the checkpoint, and as long before the next one.
            run.when("stderr.txt", "Checkpoint completed.", [](TaskRun& r) {
                usleep(4000000);
                kill_vm_process(r);
            });
            run.when("zarvo_client_log.txt", "event restart", [at_restart](TaskRun& r) {
                *at_restart = r.slot_file("vbox_checkpoint.xml");
                EXPECT_EQ(r.slot_file("vbox_vm_process_deaths.txt"), "1\n");
                EXPECT_TRUE(r.slot_has("vm_image.vdi")) << "the disk image is gone";
                for (const std::string& command : r.commands())
                    EXPECT_FALSE(contains(command, "unregistervm"));
            });
        };
        s.check = [at_restart](TaskRun& run) {
            EXPECT_EQ(run.summary()["runs"], "2");
            double elapsed = status_value(*at_restart, "elapsed_time");
            double cpu = status_value(*at_restart, "cpu_time");
            ASSERT_GT(elapsed, 0) << *at_restart;
            ASSERT_GT(cpu, 0) << *at_restart;
            std::vector<std::string> first = statuses_of_run(run, 1), second = statuses_of_run(run, 2);
            ASSERT_FALSE(first.empty());
            ASSERT_FALSE(second.empty());
            // The first run got further than its checkpoint; the second started from there.
            EXPECT_GT(status_value(first.back(), "fraction_done") * 1000, elapsed + 2.5) << first.back();
            EXPECT_GE(status_value(second.front(), "fraction_done") * 1000, elapsed - 0.01) << second.front();
            EXPECT_LE(status_value(second.front(), "fraction_done") * 1000, elapsed + 2) << second.front();
            EXPECT_NEAR(status_value(second.front(), "checkpoint_cpu_time"), cpu, 1e-3) << second.front();
            EXPECT_GE(status_value(second.front(), "current_cpu_time"), cpu) << second.front();
            // The second run's VM log: the guest went on from its checkpoint, not from its start.
            std::string vm_log = run.slot_file("VBox.log");
            EXPECT_TRUE(contains(vm_log, "Guest Log: working 30\n")) << vm_log;
            EXPECT_FALSE(contains(vm_log, "Guest Log: working 1\n")) << vm_log;
        };
    }
    s.outcome = "finished";
    s.finish_file = "0\n";
    s.log_has = {"Checkpoint completed.",
                 "new = 'aborted'",
                 "NOTE: The VM's process ended unexpectedly while the VM was running",
                 "(1 of 5)",
                 "restarted later, from its last checkpoint.",
                 "Restore from previously saved snapshot."};
    s.log_lacks = {"VM Premature Shutdown Detected."};
    s.client_log_has = {"event restart run=2"};
    s.timeout = 150;
    rows.push_back(s);

    // A VM process that dies in every run, with no checkpoint between: the fifth death in a row
    // gives the task up as a VM that stopped too early, and the VM goes with its media.
    s = row("VmProcessThatKeepsDyingIsGivenUp", ABSENT);
    s.guest = guest_doing("sleep 2\ncrash\n");
    s.settings.push_back("restarts=4");
    s.outcome = "finished";
    s.exit_status = 194;
    s.finish_file = "194\n";
    s.log_has = {"(4 of 5)", "(5 of 5)",
                 "ERROR: The VM's process ended unexpectedly in 5 runs in a row, with no checkpoint between "
                 "them; this task is given up.",
                 "VM Premature Shutdown Detected."};
    s.log_lacks = {"(6 of 5)", "Restore from previously saved snapshot."};
    s.commands_have = {"unregistervm"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.summary()["runs"], "5");
        EXPECT_EQ(count_of(run.log(), "NOTE: The VM's process ended unexpectedly"), 5);
        EXPECT_EQ(run.count_commands("unregistervm"), 1) << "only the last run removes the VM";
        EXPECT_FALSE(run.slot_has("vbox_vm_process_deaths.txt"));
        EXPECT_FALSE(run.slot_has("vm_image.vdi")) << "the given-up task's disk is left";
    };
    s.timeout = 150;
    rows.push_back(s);

    return rows;
}
