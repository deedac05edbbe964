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
    // Once the task has ended, the condition is tried one last time, because its final output may
    // have appeared between the first try and the look at the process. The timeout adds up the
    // sleeps only.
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

TEST_F(RunningTest, PeriodicTricklesReportTheElapsedTime) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB);
    write_guest(ticking_guest());
    start({"--trickle", "3"});
    ASSERT_TRUE(wait_for_log("Status Report: Trickle-Up Event."));
    // The log line can be seen before the draining thread has picked up the notice, hence the
    // second wait.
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
    // The variety is the trigger file's name, and the file's content follows unchanged.
    EXPECT_EQ(slot_file("trickle_up.xml"), "<variety>progress_report</variety>\n<step>7</step>");
    EXPECT_FALSE(slot_has("shared/progress_report"));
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
    // This line carries the 3600 from init_data.xml, so the first preferences have been read and
    // the rewrite below arrives as a change to them.
    ASSERT_TRUE(wait_for_log("Checkpoint Interval is now 3600 seconds."));
    std::string init = slot_file("init_data.xml");
    // The closing '<' ties the match to the whole number, so that a longer one beginning with 8192
    // is not cut apart.
    const std::string old_rate = "<max_bytes_sec_up>8192<";
    init.replace(init.find(old_rate), old_rate.size(), "<max_bytes_sec_up>4096<");
    write_slot_file("init_data.xml", init);
    // Sent only after the file has been rewritten, since the request makes the task read it again.
    send_request("<reread_app_info/>");
    EXPECT_TRUE(wait_for_log("Network throttle for VM changes at its next start. (4KB)"));
    quit();

    std::vector<std::string> sent = commands();
    // An index equal to the list's size stands for "not found". If no start is ever seen, each
    // speed command counts as coming before it.
    size_t start_at = sent.size(), throttle_at = sent.size();
    for (size_t i = 0; i < sent.size(); ++i) {
        if (contains(sent[i], "startvm") && start_at == sent.size()) start_at = i;
        if (contains(sent[i], "--nicspeed1")) {
            EXPECT_LT(i, start_at) << "adapter speed set while the VM runs: " << sent[i];
            throttle_at = i;
        }
    }
    ASSERT_LT(throttle_at, sent.size()) << "no adapter speed was set";
    // The first limit of 8192 bytes is 8 times 1024 and gives the 8 here. The later 4096 is only
    // announced in the log, which is why the count below must stay at one.
    EXPECT_TRUE(contains(sent[throttle_at], "--nicspeed1 8")) << sent[throttle_at];
    EXPECT_EQ(count_commands("--nicspeed1"), 1);
    EXPECT_FALSE(contains(log(), "(0x80bb0007)"));
    EXPECT_FALSE(contains(syntax_errors(), "nicspeed"));
}

TEST_F(RunningTest, ResumedRunPastTheReportIntervalReportsAtOnce) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<job_duration>100000</job_duration>\n");
    write_guest(ticking_guest());
    // Far along, but with no CPU time recorded, so nothing is restored.
    write_slot_file(
        "vbox_checkpoint.xml",
        "<vbox_checkpoint><elapsed_time>7000</elapsed_time><cpu_time>0</cpu_time></vbox_checkpoint>\n");
    start();
    ASSERT_TRUE(wait_for_log("Status Report: Elapsed Time: '7000"));
    EXPECT_LOG_HAS("Status Report: Job Duration: '100000.000000'");
    EXPECT_LOG_HAS("Status Report: CPU Time: '0.000000'");
    EXPECT_TRUE(wait_until([&] { return any_status_has("<fraction_done>7.0"); }));
    quit();
}

}  // namespace
