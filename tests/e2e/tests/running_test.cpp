// What happens while the task runs: progress, trickles, uploads, the
// volunteer's preferences and the client's network suspension.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

const std::string JOB =
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n";

class RunningTest : public TaskTest {
 protected:
    bool wait_until(const std::function<bool()>& condition, double timeout = 30) {
        for (double waited = 0; waited < timeout; waited += 0.1) {
            if (condition()) return true;
            if (!running()) return condition();
            usleep(100000);
        }
        return false;
    }
    bool any_status_has(const std::string& part) {
        for (const std::string& m : status_messages()) {
            if (contains(m, part)) return true;
        }
        return false;
    }
    void quit() {
        send_request("<quit/>");
        EXPECT_EQ(wait_for_exit(), 0);
    }
};

TEST_F(RunningTest, FractionDoneFromTheGuestsFile) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<fraction_done_filename>progress</fraction_done_filename>\n");
    write_guest(guest_doing("sleep 2\nappend progress 0.25\nsleep 1\nappend progress 0.5\n"));
    start();
    EXPECT_TRUE(wait_until([&] { return any_status_has("<fraction_done>5.000000e-01</fraction_done>"); }))
        << testing::PrintToString(status_messages());
    EXPECT_TRUE(any_status_has("<fraction_done>2.500000e-01</fraction_done>"));
    quit();
}

TEST_F(RunningTest, FractionDoneFromTheJobDuration) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<job_duration>8</job_duration>\n");
    write_guest(ticking_guest());
    EXPECT_EQ(run(), 0);
    std::vector<std::string> statuses = status_messages();
    ASSERT_FALSE(statuses.empty());
    // Each pass adds its real length, a little over a second, so the fraction done climbs by
    // about an eighth per pass.
    bool halfway = false;
    for (const std::string& m : statuses) {
        size_t at = m.find("<fraction_done>");
        if (at == std::string::npos) continue;
        double fraction = atof(m.c_str() + at + strlen("<fraction_done>"));
        halfway |= fraction >= 0.5 && fraction < 0.56;
    }
    EXPECT_TRUE(halfway) << testing::PrintToString(statuses);
}

TEST_F(RunningTest, PeriodicTricklesReportTheElapsedTime) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB);
    write_guest(ticking_guest());
    start({"--trickle", "3"});
    ASSERT_TRUE(wait_for_log("Status Report: Trickle-Up Event."));
    EXPECT_TRUE(wait_until([&] { return !trickle_notices().empty(); }));
    EXPECT_TRUE(contains(trickle_notices().front(), "<have_new_trickle_up/>"));
    EXPECT_TRUE(contains(slot_file("trickle_up.xml"), "<variety>cpu_time</variety>\n<cpu_time>"));
    size_t first = log().size();
    // One per period of elapsed time.
    ASSERT_TRUE(wait_for_log("Status Report: Trickle-Up Event.", 10, first));
    quit();
}

TEST_F(RunningTest, TriggerFileBecomesATrickle) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<trickle_trigger_file>progress_report</trickle_trigger_file>\n");
    write_guest(ticking_guest());
    start();
    ASSERT_TRUE(wait_for_log("Reporting VM Process ID to ZARVO."));
    drop_shared_file("progress_report", "<step>7</step>");
    ASSERT_TRUE(wait_for_log("Reporting a trickle. (progress_report)"));
    EXPECT_TRUE(wait_until([&] { return !trickle_notices().empty(); }));
    EXPECT_EQ(slot_file("trickle_up.xml"), "<variety>progress_report</variety>\n<step>7</step>");
    EXPECT_FALSE(slot_has("shared/progress_report"));
    quit();
}

TEST_F(RunningTest, IntermediateUploadAnsweredByTheClient) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<intermediate_upload_file>partial.dat</intermediate_upload_file>\n");
    write_guest(guest_doing("sleep 1\nwrite partial.dat first results\n"));
    start();
    ASSERT_TRUE(wait_for_log("Reporting an intermediate file. (partial.dat)"));
    EXPECT_TRUE(wait_until([&] { return slot_has("zarvo_ufr_partial.dat"); }));
    EXPECT_TRUE(wait_until([&] {
        for (const std::string& n : trickle_notices()) {
            if (contains(n, "<have_new_upload_file/>")) return true;
        }
        return false;
    }));
    // The client uploads it and says so.
    write_slot_file("zarvo_ufs_partial.dat", "<status>0</status>\n");
    send_trickle_down("<upload_file_status/>");
    EXPECT_TRUE(wait_for_log("Intermediate file uploaded. (partial.dat)"));
    quit();
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(RunningTest, PreferencesAtStartAndAfterARereadRequest) {
    const std::string prefs_a =
        "<global_preferences><cpu_usage_limit>50</cpu_usage_limit>"
        "<max_bytes_sec_up>8192</max_bytes_sec_up><max_bytes_sec_down>4096</max_bytes_sec_down>"
        "</global_preferences>\n<checkpoint_period>3600</checkpoint_period>";
    become_client(prefs_a);
    write_job(JOB + "<enable_network/>\n");
    write_guest(ticking_guest());
    start();
    ASSERT_TRUE(wait_for_log("Checkpoint Interval is now 3600 seconds."));
    EXPECT_TRUE(wait_until([&] { return count_commands("cpuexecutioncap 50") == 1; }));
    EXPECT_TRUE(wait_until([&] { return count_commands("--limit 4K") == 1; }));

    std::string init = slot_file("init_data.xml");
    const std::string old_cpu = "<cpu_usage_limit>50<", old_period = "<checkpoint_period>3600<";
    init.replace(init.find(old_cpu), old_cpu.size(), "<cpu_usage_limit>0.5<");
    init.replace(init.find(old_period), old_period.size(), "<checkpoint_period>1800<");
    write_slot_file("init_data.xml", init);
    send_request("<reread_app_info/>");
    ASSERT_TRUE(wait_for_log("Checkpoint Interval is now 1800 seconds.")) << init;
    // A limit below one percent is raised to one.
    EXPECT_TRUE(wait_until([&] {
        for (const std::string& command : commands()) {
            if (command.size() >= 17 && command.compare(command.size() - 17, 17, "cpuexecutioncap 1") == 0) return true;
        }
        return false;
    }));
    quit();
}

// VirtualBox 4.2.0 limits the network only through the adapter's speed, which a running VM's
// session lock refuses to change.
TEST_F(RunningTest, NetworkThrottleOfVirtualBox420IsSetBeforeTheStart) {
    become_client(
        "<global_preferences><max_bytes_sec_up>8192</max_bytes_sec_up></global_preferences>\n"
        "<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<enable_network/>\n");
    write_guest(ticking_guest());
    write_faults("* version 4.2.0r80737\n");
    start();
    ASSERT_TRUE(wait_for_log("Checkpoint Interval is now 3600 seconds."));
    std::string init = slot_file("init_data.xml");
    const std::string old_rate = "<max_bytes_sec_up>8192<";
    init.replace(init.find(old_rate), old_rate.size(), "<max_bytes_sec_up>4096<");
    write_slot_file("init_data.xml", init);
    send_request("<reread_app_info/>");
    EXPECT_TRUE(wait_for_log("Network throttle for VM changes at its next start. (4KB)"));
    quit();

    std::vector<std::string> sent = commands();
    size_t start_at = sent.size(), throttle_at = sent.size();
    for (size_t i = 0; i < sent.size(); ++i) {
        if (contains(sent[i], "startvm") && start_at == sent.size()) start_at = i;
        if (contains(sent[i], "--nicspeed1")) {
            EXPECT_LT(i, start_at) << "adapter speed set while the VM runs: " << sent[i];
            throttle_at = i;
        }
    }
    ASSERT_LT(throttle_at, sent.size()) << "no adapter speed was set";
    EXPECT_TRUE(contains(sent[throttle_at], "--nicspeed1 8")) << sent[throttle_at];
    EXPECT_EQ(count_commands("--nicspeed1"), 1);
    EXPECT_FALSE(contains(log(), "(0x80bb0007)"));
    EXPECT_FALSE(contains(syntax_errors(), "nicspeed"));
}

TEST_F(RunningTest, NetworkSuspensionUnplugsTheCable) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<enable_network/>\n");
    write_guest(ticking_guest());
    start();
    ASSERT_TRUE(wait_for_log("Reporting VM Process ID to ZARVO."));
    send_heartbeat("<heartbeat/><suspend_network>1</suspend_network>");
    EXPECT_TRUE(wait_until([&] { return count_commands("setlinkstate1 off") == 1; }));
    EXPECT_LOG_HAS("Disabling network access for VM.");
    send_heartbeat("<heartbeat/>");
    EXPECT_TRUE(wait_until([&] { return count_commands("setlinkstate1 on") == 1; }));
    EXPECT_LOG_HAS("Enabling network access for VM.");
    quit();
    EXPECT_EQ(count_commands("setlinkstate1"), 2);
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(RunningTest, ResumedRunPastTheReportIntervalReportsAtOnce) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<job_duration>100000</job_duration>\n");
    write_guest(ticking_guest());
    // Far along, but with no CPU time recorded, so nothing is restored.
    write_slot_file("vbox_checkpoint.xml",
                    "<vbox_checkpoint><elapsed_time>7000</elapsed_time><cpu_time>0</cpu_time></vbox_checkpoint>\n");
    start();
    ASSERT_TRUE(wait_for_log("Status Report: Elapsed Time: '7000"));
    EXPECT_LOG_HAS("Status Report: Job Duration: '100000.000000'");
    EXPECT_LOG_HAS("Status Report: CPU Time: '0.000000'");
    EXPECT_TRUE(wait_until([&] { return any_status_has("<fraction_done>7.0"); }));
    quit();
}

}  // namespace
