// Rows about what happens while the task runs.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

// Defaults describe a run that succeeds: the guest logs eight passes and writes done.txt, which
// BASIC_JOB names as its completion trigger, so the client should see "finished" and a finish file
// of 0. A row that ends any other way must replace both outcome and finish_file, or these defaults
// fail it.
Scenario row(const std::string& name) {
    Scenario scenario;
    scenario.name = name;
    scenario.job = BASIC_JOB;
    scenario.guest = working_guest(8);
    scenario.settings = basic_settings();
    scenario.outcome = "finished";
    scenario.finish_file = "0\n";
    return scenario;
}

// The value of `element` in a message, as a number (0 when absent).
double value_of(const std::string& message, const std::string& element) {
    // The added 2 skips the angle brackets, and atof stops at the closing tag:
    // "<fraction_done>0.25</fraction_done>" gives 0.25. Only the first occurrence is read. A
    // missing element and a real zero both give 0, so callers that must tell them apart check for
    // the element first.
    size_t at = message.find("<" + element + ">");
    return at == std::string::npos ? 0 : atof(message.c_str() + at + element.size() + 2);
}

// Messages without the element are skipped rather than counted as 0. An empty result therefore
// means it was never reported, which the rows assert before they call back().
std::vector<double> reported(TaskRun& run, const std::string& element) {
    std::vector<double> values;
    for (const std::string& message : run.client_records("status_reports"))
        if (contains(message, "<" + element + ">")) values.push_back(value_of(message, element));
    return values;
}

// Seconds since the client started at which its log first shows `part` (-1 when never).
double client_time_of(TaskRun& run, const std::string& part) {
    // Each log line is expected to begin with its time in seconds, which atof reads before
    // stopping at the text that follows. Only the first matching line counts, so later repeats of
    // an event do not move the result.
    std::istringstream lines(run.slot_file("zarvo_client_log.txt"));
    for (std::string line; std::getline(lines, line);)
        if (contains(line, part)) return atof(line.c_str());
    return -1;
}

// Searching from the end picks the latest start when the log holds several. atoi stops at the
// closing quote after the number. Without a start line the result is 0, for which process_state
// finds no /proc entry and answers '?'.
int vm_process_of(const std::string& log) {
    const std::string marker = "Successfully started VM. (PID = '";
    size_t at = log.rfind(marker);
    return at == std::string::npos ? 0 : atoi(log.c_str() + at + marker.size());
}

// The state letter of a process in /proc ('T' when stopped), '?' when it is gone.
char process_state(int pid) {
    // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses.
    // Looking for the last ')' gets past it: in "42 (a b) T 1" the state is two characters further
    // on, 'T'. For a process that is gone the file cannot be opened, the text stays empty and '?'
    // is returned.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

std::vector<std::string> kept_trickles(TaskRun& run) {
    std::vector<std::string> texts;
    std::string dir = run.slot_dir + "/zarvo_client_trickles";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.')
                texts.push_back(run.slot_file(std::string("zarvo_client_trickles/") + entry->d_name));
        closedir(d);
    }
    return texts;
}

}  // namespace

std::vector<Scenario> running_scenarios() {
    std::vector<Scenario> rows;

    Scenario s = row("SuspensionAndResume");
    s.job = BASIC_JOB + "<job_duration>8</job_duration>\n";
    s.guest = working_guest(1000);
    s.actions = {"status+2:suspend", "status+8:resume"};
    s.commands_have = {"controlvm zarvo_", " pause", " resume"};
    s.log_has = {"new = 'paused'", "(old = 'paused', new = 'running')"};
    {
        auto stopped = std::make_shared<char>('-');
        s.prepare = [stopped](TaskRun& run) {
            run.when("stderr.txt", "new = 'paused'",
                     [stopped](TaskRun& r) { *stopped = process_state(vm_process_of(r.log())); });
        };
        s.check = [stopped](TaskRun& run) {
            EXPECT_EQ(*stopped, 'T') << "the paused VM's process was not stopped";
            double first = client_time_of(run, " status_reports ");
            double suspend = client_time_of(run, "sent:client_requests <suspend/>");
            double resume = client_time_of(run, "sent:client_requests <resume/>");
            double end = client_time_of(run, "event app_exit");
            ASSERT_GT(first, 0);
            ASSERT_GT(resume, suspend);
            // No status while suspended (one may still be on its way when the request arrives).
            std::istringstream lines(run.slot_file("zarvo_client_log.txt"));
            for (std::string line; std::getline(lines, line);) {
                double at = atof(line.c_str());
                if (contains(line, " status_reports ")) {
                    EXPECT_FALSE(at > suspend + 1.5 && at < resume) << line;
                }
            }
            // The clock stood still: the job still needed its whole duration of running time.
            EXPECT_GE((suspend - first) + (end - resume), 8 - 1.5);
        };
    }
    rows.push_back(s);

    s = row("Checkpoints");
    s.job = BASIC_JOB + "<minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n";
    s.guest = working_guest(20);
    s.settings.push_back("checkpoint_period=1");
    s.check = [](TaskRun& run) {
        int taken = count_of(run.log(), "Checkpoint completed.");
        EXPECT_GE(taken, 3);
        // Each new snapshot replaces the one before: one is left at any time.
        EXPECT_EQ(run.count_commands(" take "), taken);
        EXPECT_GE(run.count_commands("snapshot " + run.vm_name() + " delete "), taken - 1);
        std::vector<double> checkpoint_cpu = reported(run, "checkpoint_cpu_time");
        ASSERT_FALSE(checkpoint_cpu.empty());
        EXPECT_GT(checkpoint_cpu.back(), 0) << "no checkpoint CPU time in the status";
        std::string file = run.slot_file("vbox_checkpoint.xml");
        EXPECT_TRUE(contains(file, "<elapsed_time>")) << file;
        EXPECT_GT(value_of(file, "elapsed_time"), 5);
        EXPECT_GT(value_of(file, "cpu_time"), 0);
    };
    rows.push_back(s);

    s = row("FractionDoneFromTheJobDuration");
    s.job = BASIC_JOB + "<job_duration>6</job_duration>\n";
    s.guest = working_guest(1000);
    s.check = [](TaskRun& run) {
        std::vector<double> fractions = reported(run, "fraction_done");
        ASSERT_GE(fractions.size(), 4u);
        bool middle = false;
        for (size_t i = 1; i < fractions.size(); ++i) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
            middle = middle || (fractions[i] > 0.3 && fractions[i] < 0.7);
        }
        EXPECT_TRUE(middle);
        EXPECT_LE(fractions.back(), 1.0);
        // Each pass adds its real length, a little over a second: a sixth of the duration and a
        // little more per pass, never a pass counted twice or skipped.
        bool on_a_pass = false;
        for (double f : fractions)
            for (int pass = 2; pass <= 4; ++pass)
                on_a_pass = on_a_pass || (f >= pass / 6.0 && f < pass / 6.0 + 0.06);
        EXPECT_TRUE(on_a_pass) << testing::PrintToString(fractions);
    };
    rows.push_back(s);

    s = row("FractionDoneFromTheGuestsFile");
    s.job = BASIC_JOB + "<fraction_done_filename>progress.txt</fraction_done_filename>\n";
    // Each value stays long enough for a few passes: a pass's status can be dropped while the
    // client has not yet taken the one before it.
    s.guest = guest_doing(
        "progress progress.txt 0.25\nsleep 5\nprogress progress.txt 0.5\nsleep 4\n"
        "progress progress.txt 1.7\nsleep 3\nwrite done.txt 0\n");
    s.check = [](TaskRun& run) {
        std::vector<double> fractions = reported(run, "fraction_done");
        auto seen = [&](double value) {
            for (double f : fractions)
                if (f == value) return true;
            return false;
        };
        EXPECT_TRUE(seen(0.25));
        EXPECT_TRUE(seen(0.5));
        EXPECT_TRUE(seen(1.0)) << "1.7 is reported as 1";
        for (double f : fractions) EXPECT_LE(f, 1.0);
    };
    rows.push_back(s);

    s = row("TrickleTriggerFilesAndPeriodicTrickles");
    s.job = BASIC_JOB + "<trickle_trigger_file>progress</trickle_trigger_file>\n";
    s.guest = guest_doing("sleep 1\nwrite progress abc\nsleep 12\nwrite done.txt 0\n");
    s.arguments = {"--trickle", "7"};
    s.log_has = {"Feature: Enabling trickle-ups (Interval: 7.000000)", "Reporting a trickle. (progress)",
                 "Status Report: Trickle-Up Event."};
    s.check = [](TaskRun& run) {
        bool guest_trickle = false, periodic = false;
        for (const std::string& text : kept_trickles(run)) {
            guest_trickle =
                guest_trickle || (contains(text, "<variety>progress</variety>") && contains(text, "abc"));
            periodic =
                periodic || (contains(text, "<variety>cpu_time</variety>") && contains(text, "<cpu_time>"));
        }
        EXPECT_TRUE(guest_trickle) << "no trickle of variety progress holding abc";
        EXPECT_TRUE(periodic) << "no periodic cpu_time trickle";
        EXPECT_FALSE(run.slot_has("shared/progress")) << "the trigger file was not deleted";
        EXPECT_EQ(count_of(run.log(), "Reporting a trickle. (progress)"), 1);
    };
    rows.push_back(s);

    s = row("TricklesOneAtATimeAndTheLastBeforeTheEnd");
    s.job =
        BASIC_JOB +
        "<trickle_trigger_file>one</trickle_trigger_file>\n<trickle_trigger_file>two</trickle_trigger_file>\n"
        "<trickle_trigger_file>three</trickle_trigger_file>\n";
    // Two at once, a periodic trickle due in every pass, and one written together with the completion file.
    s.guest = guest_doing(
        "sleep 1\nwrite one <n>1</n>\nwrite two <n>2</n>\nsleep 24\nwrite three <n>3</n>\nwrite done.txt "
        "0\n");
    s.arguments = {"--trickle", "1"};
    s.check = [](TaskRun& run) {
        for (const char* name : {"one", "two", "three"}) {
            int kept = 0;
            for (const std::string& text : kept_trickles(run))
                kept += contains(text, std::string("<variety>") + name + "</variety>") ? 1 : 0;
            EXPECT_EQ(kept, 1) << "trickle " << name << " reached the client " << kept << " times";
        }
    };
    rows.push_back(s);

    s = row("IntermediateUploadAnsweredByTheClient");
    s.job = BASIC_JOB + "<intermediate_upload_file>result.dat</intermediate_upload_file>\n";
    s.guest = guest_doing("sleep 1\nwrite result.dat partial results\nsleep 25\nwrite done.txt 0\n");
    s.log_has = {"Reporting an intermediate file. (result.dat)", "Intermediate file uploaded. (result.dat)"};
    // The client answers "zarvo_ufr_" request files only on a <have_new_upload_file/> notice.
    s.client_log_has = {"event upload name=result.dat status=0"};
    s.check = [](TaskRun& run) { EXPECT_EQ(run.summary()["uploads"], "1"); };
    rows.push_back(s);

    s = row("PreferencesAtStartAndAfterARereadRequest");
    s.job = BASIC_JOB + "<enable_network/>\n";
    s.guest = working_guest(12);
    s.settings.insert(s.settings.end(), {"cpu_usage_limit=50", "max_bytes_sec_up=2048"});
    s.actions = {"status+3:set:cpu_usage_limit=0.5", "status+3:set:max_bytes_sec_down=1024",
                 "status+3:set:checkpoint_period=1800", "status+3.5:reread"};
    // A limit below one percent is raised to one.
    s.commands_have = {"cpuexecutioncap 50", "--limit 2K", "cpuexecutioncap 1", "--limit 1K"};
    s.log_has = {"Checkpoint Interval is now 3600 seconds.", "Checkpoint Interval is now 1800 seconds."};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(count_of(run.log(), "Preference change detected"), 2);
        EXPECT_EQ(run.count_commands("cpuexecutioncap 50"), 1);
        EXPECT_EQ(run.count_commands("--limit 2K"), 1);
    };
    rows.push_back(s);

    s = row("NetworkSuspension");
    s.job = BASIC_JOB + "<enable_network/>\n";
    s.guest = working_guest(12);
    s.actions = {"status+2:network_suspend", "status+6:network_resume"};
    s.log_has = {"Disabling network access for VM.", "Enabling network access for VM."};
    s.check = [](TaskRun& run) {
        std::vector<std::string> commands = run.commands();
        size_t off = 0, on = 0;
        for (size_t i = 0; i < commands.size(); ++i) {
            if (contains(commands[i], "setlinkstate1 off")) off = off ? off : i;
            if (contains(commands[i], "setlinkstate1 on")) on = i;
        }
        EXPECT_GT(off, 0u) << "the cable was not unplugged";
        EXPECT_GT(on, off) << "the cable was not plugged in again";
        EXPECT_EQ(run.count_commands("setlinkstate1 off"), 1);
        EXPECT_EQ(run.count_commands("setlinkstate1 on"), 1);
    };
    rows.push_back(s);

    s = row("WebApplicationAndRemoteDesktopAnnounced");
    s.job = BASIC_JOB + "<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n<enable_remotedesktop/>\n";
    s.faults = "list:extpacks extpack\n";
    s.log_has = {"Detected: Web Application Enabled (http://localhost:",
                 "Detected: Remote Desktop Enabled (localhost:"};
    s.commands_have = {"--natpf1", "--vrde on"};
    s.check = [](TaskRun& run) {
        int web_port = static_cast<int>(value_of(run.slot_file("vbox_webapi.xml"), "host_port"));
        int desktop_port = static_cast<int>(value_of(run.slot_file("vbox_remote_desktop.xml"), "host_port"));
        EXPECT_GT(web_port, 0);
        EXPECT_GT(desktop_port, 0);
        std::string notices;
        for (const std::string& notice : run.client_records("address_notices")) notices += notice;
        EXPECT_TRUE(contains(notices, "http://localhost:" + std::to_string(web_port))) << notices;
        EXPECT_TRUE(contains(notices, "localhost:" + std::to_string(desktop_port))) << notices;
        EXPECT_EQ(run.summary()["last_web_graphics_url"], "http://localhost:" + std::to_string(web_port));
    };
    rows.push_back(s);

    s = row("FloppyCarriesTheInitDataFile");
    s.job = BASIC_JOB + "<enable_floppyio/>\n";
    s.guest = guest_doing("waitfloppy floppy.txt\nsleep 3\nwrite done.txt 0\n");
    // The guest's log line tells only the size and digest of what it read.
    s.log_has = {" lines, digest "};
    s.log_lacks = {"Guest Log: floppy: <"};
    s.check = [](TaskRun& run) {
        std::string got = run.slot_file("shared/floppy.txt");
        EXPECT_EQ(got.rfind("<app_init_data>", 0), 0u) << got;
        EXPECT_TRUE(contains(got, "<result_name>scenario_task_0</result_name>")) << got;
    };
    // The image is named after the client's slot (and removed with the VM at the end).
    s.commands_have = {"--storagectl Floppy Controller", "/vm_floppy_2.img"};
    rows.push_back(s);

    s = row("FloppyCarriesLumoLines");
    s.job = BASIC_JOB + "<enable_floppyio/>\n<enable_lumo_dataformat/>\n";
    s.guest = guest_doing("waitfloppy floppy.txt\nsleep 3\nwrite done.txt 0\n");
    s.settings.insert(s.settings.end(), {"user_name=alice", "userid=7", "hostid=12"});
    s.log_lacks = {"alice"};
    s.check = [](TaskRun& run) {
        std::string got = run.slot_file("shared/floppy.txt");
        for (const char* line :
             {"ZARVO_USERNAME=alice\n", "ZARVO_USERID=7\n", "ZARVO_HOSTID=12\n", "ZARVO_HOST_TOTAL_CREDIT="})
            EXPECT_TRUE(contains(got, line)) << line << " not in\n" << got;
        EXPECT_FALSE(contains(got, "<app_init_data>")) << got;
    };
    rows.push_back(s);

    // Without a client the VM is shown in a window; the guest's completion file ends the task
    // as under a client, with the VM removed.
    s = row("StandaloneWithAWindow");
    s.without_client = true;
    s.outcome.clear();
    s.guest = working_guest(3);
    s.finish_file = "0\n";
    s.log_has = {"Detected: Headless Mode Disabled", "Starting VM. (zarvo_standalone, slot#0)",
                 "VM Completion File Detected."};
    s.log_lacks = {"VM Completion Message"};
    s.commands_have = {"startvm zarvo_standalone", "unregistervm"};
    s.commands_lack = {"--type headless"};
    s.check = [](TaskRun& run) { EXPECT_EQ(run.count_commands("startvm"), 1); };
    rows.push_back(s);

    s = row("CopyToShared");
    s.job =
        BASIC_JOB + "<copy_to_shared>input.txt</copy_to_shared>\n<copy_to_shared>keep.txt</copy_to_shared>\n";
    s.guest = guest_doing("waitfile input.txt\nwrite done.txt 0\n");
    s.prepare = [](TaskRun& run) {
        run.write_slot_file("input.txt", "hello\n");
        run.write_slot_file("keep.txt", "fresh copy\n");
        run.write_slot_file("shared/keep.txt", "changed by the guest\n");
    };
    s.log_has = {"Successfully copied 'input.txt' to the shared directory."};
    s.log_lacks = {"'keep.txt'"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.slot_file("shared/input.txt"), "hello\n");
        EXPECT_EQ(run.slot_file("shared/keep.txt"), "changed by the guest\n");
    };
    rows.push_back(s);

    s = row("RegisteredAgainFromItsMachineFile");
    s.guest = working_guest(12);
    s.settings.push_back("restarts=1");
    s.actions = {"4:quit"};
    s.prepare = [](TaskRun& run) {
        // Between the two runs VirtualBox forgets the VM; its machine file stays in the slot.
        run.when("zarvo_client_log.txt", "event restart", [](TaskRun& r) {
            // The session of the VM just powered off lets go after a moment (half a second).
            int status = 1;
            for (int i = 0; i < 30 && status != 0; ++i) {
                status = r.vboxmanage("unregistervm " + r.vm_name());
                if (status != 0) usleep(100000);
            }
            EXPECT_EQ(status, 0);
        });
    };
    s.log_has = {"Register VM. (zarvo_"};
    s.commands_have = {"registervm "};
    s.client_log_has = {"event app_start run=2"};
    s.check = [](TaskRun& run) { EXPECT_EQ(run.count_commands("createvm"), 1); };
    rows.push_back(s);

    s = row("StaleVmHoldingTheDiskIsRemovedByUuid");
    s.faults = "showhdinfo stale-vm times=2\n";
    s.guest = working_guest(2);
    s.commands_have = {"unregistervm 0badc0de-0000-4000-8000-000000000001", "createvm"};
    rows.push_back(s);

    // A job duration that is no number and a negative trickle period are taken as none.
    s = row("NumbersThatAreNoneOrOutOfRange");
    s.job = BASIC_JOB + "<job_duration>nan</job_duration>\n";
    s.guest = working_guest(4);
    s.arguments = {"--trickle", "-5"};
    s.log_has = {"WARNING: job_duration is not a number; 0 is used instead.",
                 "WARNING: --trickle of -5 is out of range", "VM Completion File Detected."};
    s.log_lacks = {"Feature: Enabling trickle-ups", "Status Report: Trickle-Up Event."};
    s.check = [](TaskRun& run) {
        std::vector<std::string> statuses = run.client_records("status_reports");
        ASSERT_FALSE(statuses.empty());
        for (const std::string& status : statuses) EXPECT_FALSE(contains(status, "nan")) << status;
        EXPECT_TRUE(run.client_records("trickle_up").empty());
    };
    rows.push_back(s);

    // The first run of such a task: no disk image, and the cache disk that VirtualBox opens
    // when asked about it is held by no VM.
    s = row("IsoContextualizationWithACacheDiskOnItsFirstRun");
    s.job = BASIC_JOB + "<enable_isocontextualization/>\n<enable_cache_disk/>\n";
    s.guest.clear();
    s.prepare = [](TaskRun& run) {
        run.write_slot_file("vm_isocontext.iso", working_guest(2));
        run.write_slot_file("vm_cache.vdi", "cache disk");
    };
    s.finish_file = "0\n";
    s.log_has = {"VM Completion File Detected.", "Guest Log: working 2"};
    s.log_lacks = {"get HDD info", "ERROR"};
    s.commands_have = {"showhdinfo", "createvm", "vm_isocontext.iso", "vm_cache.vdi"};
    s.commands_lack = {"vm_image.vdi"};
    rows.push_back(s);

    // The program as installed, with the test build's online-wait seam of 5 seconds in its
    // environment: it heeds none, so it is still waiting (for its own 300 seconds, which the
    // loop's tests count on a fake clock) when it is ended 25 seconds after its start.
    s = row("ShippedProgramHeedsNoOnlineWaitSeam");
    s.shipped_program = true;
    s.online_timeout = 5;
    // VirtualBox never tells the VM's state, so the VM never counts as online; its process lives on.
    s.guest = idle_guest();
    s.faults = "showvminfo fail 0x80bb0001\n";
    s.actions = {"25:signal:SEGV"};
    s.exit_status = 193;
    s.outcome = "exited";
    s.finish_file = ABSENT;
    s.temporary_exit_file = ABSENT;
    s.lock_file_left = true;
    s.leftover_processes = 1;
    s.log_has = {"Successfully started VM.", "SIGSEGV: segmentation violation"};
    s.log_lacks = {"NOTE: VM failed to enter an online state within the timeout period."};
    s.check = [](TaskRun& run) {
        double stopped = client_time_of(run, "action signal:SEGV");
        ASSERT_GE(stopped, 25);
        EXPECT_GE(client_time_of(run, "event app_exit run=1"), stopped) << "ended before it was stopped";
    };
    rows.push_back(s);

    return rows;
}
