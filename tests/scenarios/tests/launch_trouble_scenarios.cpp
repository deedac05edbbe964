// Rows where VirtualBox or the host fails while the VM is brought up, and where the VM never
// comes online: none of them is the task's fault, so the task is tried again later with its
// media kept, until too many launches in a row have failed.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/md5.h"

namespace {

// Queries 3 s, changes and long commands 4 s; no pause before the runner tries a command again.
const std::vector<std::string> SHORT_WAITS = {"VMHARBOR_TEST_COMMAND_LIMITS=3,4,4",
                                              "VMHARBOR_TEST_NO_RETRY_PAUSES=1"};

const std::string CLEANUP_EXIT = "86400\nVM environment needed to be cleaned up.\n";

// The VM's name for the rows' result name.
std::string task_vm_name() { return "zarvo_" + md5_string(std::string("scenario_task_0")).substr(0, 16); }

Scenario row(const std::string& name) {
    Scenario scenario;
    scenario.name = name;
    scenario.job = BASIC_JOB;
    scenario.guest = working_guest(1000);
    scenario.settings = basic_settings();
    scenario.test_seams = SHORT_WAITS;
    scenario.outcome = "temporary_exit";
    scenario.finish_file = ABSENT;
    return scenario;
}

// The disk image is still the guest the row wrote (the stand-in may have added its UUID line).
void expect_image_kept(TaskRun& run, const std::string& guest) {
    ASSERT_TRUE(run.slot_has("vm_image.vdi")) << "the disk image was deleted";
    EXPECT_EQ(run.slot_file("vm_image.vdi").compare(0, guest.size(), guest), 0)
        << run.slot_file("vm_image.vdi");
}

// A VM left registered and aborted, as a host crash during an earlier process leaves it.
void register_aborted_vm(TaskRun& run) {
    const std::string vm = task_vm_name(), slot = run.slot_dir;
    ASSERT_EQ(mkdir((slot + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(
        run.vboxmanage("createvm --name " + vm + " --basefolder '" + slot + "' --ostype Linux26 --register"),
        0);
    ASSERT_EQ(run.vboxmanage("storagectl " + vm + " --name 'Hard Disk Controller' --add ide"), 0);
    ASSERT_EQ(run.vboxmanage("storageattach " + vm +
                             " --storagectl 'Hard Disk Controller' --port 0 --device 0 "
                             "--type hdd --medium '" +
                             slot + "/vm_image.vdi'"),
              0);
    ASSERT_EQ(run.vboxmanage("sharedfolder add " + vm + " --name shared --hostpath '" + slot + "/shared'"),
              0);
    ASSERT_EQ(run.vboxmanage("startvm " + vm + " --type headless"), 0);
    std::string log = run.slot_file(vm + "/Logs/VBox.log");
    size_t at = log.find("Process ID: ");
    ASSERT_NE(at, std::string::npos) << log;
    pid_t pid = atoi(log.c_str() + at + 12);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) usleep(20000);
    // The death is noticed (the VM is aborted), and the session VirtualBox held for it a moment
    // longer is free again: the VM died long before the task, not just now.
    ASSERT_EQ(run.vboxmanage("showvminfo " + vm + " --machinereadable"), 0);
    usleep(700000);
}

// One step of the launch and the fault rules that make its VBoxManage command fail with `fault`.
struct LAUNCH_STEP_ROW {
    const char* name;
    const char* log_step;  // how the log names the step
    std::string (*rules)(const std::string& fault);
    bool resumed;               // the step runs only in a process that restores a checkpoint
    bool half_made_vm;          // a VM created (or partly) by this process must be gone again
    bool output_logged = true;  // the failed command's output is logged (the disk query's is not)
};

const LAUNCH_STEP_ROW LAUNCH_STEPS[] = {
    {"RegistrationQuery", "registration query", [](const std::string& f) { return "showvminfo " + f + "\n"; },
     false, false},
    // The image is in the slot, so VirtualBox is asked whether a VM of an earlier task holds it.
    {"DiskQuery", "query for a stale VM holding the disk image",
     [](const std::string& f) { return "showhdinfo " + f + "\n"; }, false, false, false},
    {"StaleVmQuery", "query for a stale VM holding the disk image",
     [](const std::string& f) { return "showhdinfo stale-vm\nshowhdinfo " + f + " after=1\n"; }, false,
     false},
    {"Createvm", "creation", [](const std::string& f) { return "createvm " + f + "\n"; }, false, true},
    {"Storage", "creation", [](const std::string& f) { return "storageattach " + f + "\n"; }, false, true},
    {"Restore", "snapshot restore",
     [](const std::string& f) { return "snapshot:restorecurrent " + f + "\n"; }, true, false},
    {"Startvm", "start", [](const std::string& f) { return "startvm " + f + "\n"; }, false, false},
};

const struct {
    const char* name;
    const char* rule;
    int code;
} LAUNCH_FAULTS[] = {
    {"Timeout", "hang 600", -182},
    {"Signal", "die SEGV", -125},
    {"Flood", "flood", -118},
    {"ServiceUnreachable", "fail 0x80080005", static_cast<int>(0x80080005u)},
};

Scenario launch_trouble(const LAUNCH_STEP_ROW& step, const std::string& fault_name, const std::string& rule,
                        int code) {
    Scenario s = row("LaunchTrouble_" + std::string(step.name) + "_" + fault_name);
    s.faults = step.rules(rule);
    s.temporary_exit_file = CLEANUP_EXIT;
    s.log_has = {"NOTE: VirtualBox or the host failed during the VM's " + std::string(step.log_step) + " (" +
                     std::to_string(code) + ")",
                 "This is a temporary problem and so this job will be rescheduled for another time."};
    s.log_lacks = {"VboxSvc crashed", "Deregistering VM. (, slot"};
    s.commands_lack = {"--delete"};
    const bool resumed = step.resumed, half_made = step.half_made_vm;
    if (fault_name == "Flood" && step.output_logged) {
        // Of the flood, the log shows a head and a tail that ends with the runner's note.
        s.log_has.insert(s.log_has.end(),
                         {"bytes of the output left out]\n" + std::string(1023, 'x') + "\n",
                          "[vmharbor: output beyond 1048576 bytes, the command was stopped]"});
    }
    const std::string guest = s.guest;
    if (resumed) {
        // The first process takes a checkpoint and quits; the restarted one restores it.
        s.job = BASIC_JOB + "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n";
        s.settings.insert(s.settings.end(), {"checkpoint_period=1", "restarts=1"});
        s.actions = {"status+14:quit"};
        s.timeout = 150;
    }
    s.check = [resumed, half_made, guest](TaskRun& run) {
        expect_image_kept(run, guest);
        EXPECT_LT(run.log().size(), 100000u) << "a command's output reached the log whole";
        EXPECT_FALSE(run.slot_has("zarvo_finish_called"));
        if (half_made) {
            // Neither registered nor left as a machine file the next process would register.
            EXPECT_NE(run.vboxmanage("showvminfo " + task_vm_name()), 0)
                << "the half-made VM is still registered";
            EXPECT_FALSE(run.slot_has(task_vm_name() + "/" + task_vm_name() + ".vbox"));
        }
        if (resumed) {
            EXPECT_EQ(run.summary()["runs"], "2");
            // The snapshot and the checkpoint that names it are both kept.
            EXPECT_EQ(run.vboxmanage("snapshot " + task_vm_name() + " list"), 0) << "the snapshot is gone";
            std::string checkpoint = run.slot_file("vbox_checkpoint.xml");
            EXPECT_FALSE(contains(checkpoint, "<cpu_time>0.000000</cpu_time>")) << checkpoint;
            std::vector<std::string> commands = run.commands();
            bool restored = false;
            for (const std::string& command : commands) {
                restored = restored || contains(command, "restorecurrent");
                if (restored) {
                    EXPECT_FALSE(contains(command, " delete")) << command;
                }
            }
            EXPECT_TRUE(restored);
        }
    };
    return s;
}

}  // namespace

std::vector<Scenario> launch_trouble_scenarios() {
    std::vector<Scenario> rows;

    for (const LAUNCH_STEP_ROW& step : LAUNCH_STEPS) {
        for (const auto& fault : LAUNCH_FAULTS)
            rows.push_back(launch_trouble(step, fault.name, fault.rule, fault.code));
    }

    // A VM that an earlier process left aborted, and a first state query after the start that
    // fails: the stale "aborted" must not end the online wait, and the task goes on to its end.
    Scenario s = row("AbortedVmFromAnEarlierProcessAndAFailingFirstPoll");
    s.guest = working_guest(3);
    s.prepare = [](TaskRun& run) {
        register_aborted_vm(run);
        run.when("stderr.txt", "Starting VM. (",
                 [](TaskRun& r) { r.write_faults("showvminfo fail 0x80004005 times=1\n"); });
    };
    s.outcome = "finished";
    s.finish_file = "0\n";
    s.log_has = {"WARNING: Cannot read the VM's state", "VM Completion File Detected."};
    s.log_lacks = {"Virtual machine exited."};
    rows.push_back(s);

    // A start that hangs: the client's quit, or the loss of its heartbeats, stops it at once, not
    // after the start's time limit.
    for (bool heartbeats_lost : {false, true}) {
        s = row(heartbeats_lost ? "LostClientDuringAHungStart" : "QuitDuringAHungStart");
        s.test_seams = {"VMHARBOR_TEST_COMMAND_LIMITS=60,300,1200"};
        s.faults = "startvm hang 600\n";
        if (heartbeats_lost) {
            s.settings.push_back(
                "client_pid=none");  // with a known client process the runtime watches that instead
            s.actions = {"3:stop_heartbeats"};
        } else {
            s.actions = {"6:quit"};
        }
        s.temporary_exit_file = CLEANUP_EXIT;
        s.log_has = {"[vmharbor: the client asked the task to quit, or is gone: the command was stopped]",
                     "NOTE: The client asked the task to quit, or is gone, during the VM's start"};
        s.commands_lack = {"unregistervm", "--delete"};
        s.check = [guest = s.guest](TaskRun& run) {
            expect_image_kept(run, guest);
            EXPECT_FALSE(run.slot_has("vbox_launch_retries.txt"))
                << "the client's quit counted as a failed launch";
        };
        s.timeout = heartbeats_lost ? 75 : 60;
        rows.push_back(s);
    }

    // The client quits while the VM is still restoring its state: the quit does not wait for the
    // online wait's end (200 s here); the VM is powered off and stays registered.
    s = row("QuitDuringTheOnlineWait");
    s.test_seams = {};
    s.online_timeout = 200;
    s.faults = "startvm restoring 60\n";
    s.actions = {"status+2:quit"};
    s.temporary_exit_file = "86400\n";
    s.log_lacks = {"VM failed to enter an online state", "VM stopped before it ever came online"};
    s.commands_have = {" poweroff"};
    s.commands_lack = {"unregistervm", "--delete"};
    s.check = [guest = s.guest](TaskRun& run) {
        expect_image_kept(run, guest);
        EXPECT_FALSE(run.slot_has("vbox_launch_retries.txt"))
            << "the client's quit counted as a failed launch";
    };
    s.timeout = 40;
    rows.push_back(s);

    // VirtualBox knows the image but cannot say who holds it, for a reason of its own: final, with
    // its own words, and no teardown, since no VM of the task's name exists to be torn down.
    s = row("StaleVmQueryFailsForGood");
    s.faults = "showhdinfo stale-vm\nshowhdinfo fail 0x80004005 after=1\n";
    s.outcome = "finished";
    s.exit_status = static_cast<int>(0x80004005u) & 0xff;
    s.finish_file = std::to_string(static_cast<int>(0x80004005u)) + "\n";
    s.log_has = {"VirtualBox knows the task's disk image but could not say which VM holds it."};
    s.log_lacks = {"VboxSvc crashed", "Deregistering VM. (, slot", "Deregistering VM. (zarvo_"};
    s.commands_lack = {"createvm", "unregistervm"};
    rows.push_back(s);

    // The last of the launches in a row that never got the VM online gives the task up, with its
    // own words: one whose guest crashes at once (torn down, 194), and one that VirtualBox's
    // registration query fails (left to VirtualBox as it is, with the query's code).
    s = row("NeverOnlineTooOftenGivesUp");
    s.guest = "#!sim-guest\ncrash\n";
    s.prepare = [](TaskRun& run) { run.write_slot_file("vbox_launch_retries.txt", "4\n"); };
    s.outcome = "finished";
    s.exit_status = 194;
    s.finish_file = "194\n";
    s.log_has = {"NOTE: VM stopped before it ever came online.",
                 "ERROR: The VM could not be brought online in 5 launches in a row; this task is given up."};
    s.commands_have = {"unregistervm"};
    s.check = [](TaskRun& run) { EXPECT_FALSE(run.slot_has("vbox_launch_retries.txt")); };
    rows.push_back(s);

    s = row("LaunchTroubleTooOftenGivesUp");
    s.faults = "showvminfo die SEGV\n";
    s.prepare = [](TaskRun& run) { run.write_slot_file("vbox_launch_retries.txt", "4\n"); };
    s.outcome = "finished";
    s.exit_status = -125 & 0xff;
    s.finish_file = "-125\n";
    s.log_has = {"ERROR: The VM could not be brought online in 5 launches in a row; this task is given up."};
    s.commands_lack = {"unregistervm", "createvm"};
    rows.push_back(s);

    // A failed launch is counted; a launch that brings the VM online clears the count.
    s = row("FailedLaunchIsCountedAndASuccessfulOneClearsIt");
    s.guest = working_guest(3);
    s.faults = "startvm die SEGV times=1\n";
    s.settings.push_back("restarts=1");
    s.outcome = "finished";
    s.finish_file = "0\n";
    s.log_has = {"NOTE: VirtualBox or the host failed during the VM's start (-125)",
                 "VM Completion File Detected."};
    s.client_log_has = {"event restart run=2"};
    s.prepare = [](TaskRun& run) {
        run.when("zarvo_client_log.txt", "event restart",
                 [](TaskRun& r) { EXPECT_EQ(r.slot_file("vbox_launch_retries.txt"), "1\n"); });
    };
    s.check = [](TaskRun& run) { EXPECT_FALSE(run.slot_has("vbox_launch_retries.txt")); };
    rows.push_back(s);

    return rows;
}
