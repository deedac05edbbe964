// The client against the probe application: requests round trips on both segment forms,
// restarts after temporary exits, and the trickle, upload, address and network exchanges.

#include <gtest/gtest.h>

#include "sim/client/tests/client_test_support.h"

using namespace client_test;

namespace {

// The segment the summary names is gone: no System V key, no mapped file.
void expect_segment_gone(const SCRATCH_PLACE& place, std::map<std::string, std::string>& summary) {
    EXPECT_EQ("1", summary["segment_removed"]);
    if (summary["segment"] == "sysv") {
        EXPECT_FALSE(system_v_segment_exists(atoi(summary["shm_key"].c_str())));
    } else {
        EXPECT_EQ("-1", summary["shm_key"]);
        EXPECT_FALSE(exists(place.slot_file("zarvo_mmap_file")));
    }
}

}  // namespace

// The parameter is the value given to --segment.
class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, SuspendResumeAndQuitReachTheApplicationInOrder) {
    SCRATCH_PLACE place;
    int rc = run_client(
        place, {"--segment", GetParam(), "--time_limit", "60", "--action", "status+1.5:suspend", "--action",
                "status+4:resume", "--action", "status+6:quit", "--", probe_program()});
    auto [log, summary, app_log] = read_run_records(place);

    EXPECT_EQ(0, rc);
    EXPECT_EQ("temporary_exit", summary["outcome"]);
    EXPECT_EQ("0", summary["exit_status"]);
    EXPECT_EQ("120", summary["temporary_exit_delay"]);
    EXPECT_EQ("quit requested", summary["temporary_exit_reason"]);
    EXPECT_EQ("1", summary["runs"]);

    const LOG_LINE* suspend = find_line(log, "sent:client_requests", "<suspend/>");
    const LOG_LINE* resume = find_line(log, "sent:client_requests", "<resume/>");
    const LOG_LINE* quit = find_line(log, "sent:client_requests", "<quit/>");
    ASSERT_TRUE(suspend && resume && quit) << read_file(place.slot_file("zarvo_client_log.txt"));
    EXPECT_LT(suspend->seconds, resume->seconds);
    EXPECT_LT(resume->seconds, quit->seconds);

    // The probe reports only while running: reports before the suspension and after the
    // resumption, none in between (half a second allowed for the request to be read).
    int before = 0, during = 0, after = 0;
    for (const LOG_LINE& line : log) {
        if (line.source != "status_reports") continue;
        EXPECT_TRUE(contains(line.text, "<current_cpu_time>")) << line.text;
        EXPECT_TRUE(contains(line.text, "</fraction_done>\n")) << line.text;
        if (line.seconds < suspend->seconds)
            ++before;
        else if (line.seconds > suspend->seconds + 0.5 && line.seconds < resume->seconds)
            ++during;
        else if (line.seconds > resume->seconds)
            ++after;
    }
    EXPECT_GE(before, 1);
    EXPECT_EQ(0, during);
    EXPECT_GE(after, 1);
    EXPECT_EQ(std::to_string(count_lines(log, "status_reports")), summary["status_reports"]);

    size_t suspended_at = app_log.find("probe: suspended");
    size_t resumed_at = app_log.find("probe: resumed");
    size_t quit_at = app_log.find("probe: quit");
    EXPECT_TRUE(suspended_at < resumed_at && resumed_at < quit_at && quit_at != std::string::npos) << app_log;
    EXPECT_TRUE(contains(app_log, "standalone 0")) << app_log;

    // What the application saw as its segment is the one the client made and removed.
    std::string init_data = read_file(place.slot_file("init_data.xml"));
    EXPECT_TRUE(contains(init_data, "<shm_key>" + summary["shm_key"] + "</shm_key>")) << init_data;
    expect_segment_gone(place, summary);
    EXPECT_TRUE(place.strays().empty());
    EXPECT_EQ("0", summary["leftover_processes"]);
    EXPECT_TRUE(contains(read_file(place.stdout_path()), "zarvo-client: temporary_exit, exit status 0"));
}

INSTANTIATE_TEST_SUITE_P(BothSegmentForms, RoundTrip, ::testing::Values("sysv", "mmap"));

struct RESTART_CASE {
    const char* name;
    int probe_runs;  // the start that finishes
    int restarts_allowed;
    const char* outcome;
    int expected_runs;
};

// Test names and failure messages show the case by its name.
inline void PrintTo(const RESTART_CASE& c, std::ostream* out) { *out << c.name; }

class Restart : public ::testing::TestWithParam<RESTART_CASE> {};

TEST_P(Restart, TemporaryExitsStartTheTaskAgainInTheSameSlotUpToTheLimit) {
    const RESTART_CASE& c = GetParam();
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--restarts", std::to_string(c.restarts_allowed), "--restart_scale", "0.001",
                                "--time_limit", "60", "--", probe_program(), "--runs",
                                std::to_string(c.probe_runs), "--temporary-exit-after", "2.5"});
    auto [log, summary, app_log] = read_run_records(place);

    EXPECT_EQ(0, rc);
    EXPECT_EQ(c.outcome, summary["outcome"]);
    EXPECT_EQ(std::to_string(c.expected_runs), summary["runs"]);
    EXPECT_EQ(std::to_string(c.expected_runs - 1), summary["restarts"]);
    EXPECT_EQ(c.expected_runs, count_lines(log, "event", "app_start"));
    EXPECT_EQ(c.expected_runs - 1, count_lines(log, "event", "restart run="));
    // restart delay: 60 s asked, scaled by 0.001
    if (c.expected_runs > 1) {
        EXPECT_NE(nullptr, find_line(log, "event", "restart run=2 delay=0.060"));
    }
    EXPECT_EQ(std::to_string(c.expected_runs) + "\n", read_file(place.slot_file("probe_runs")));

    // Every process of the task found the same slot and a fresh set of channels.
    for (int run = 1; run <= c.expected_runs; ++run) {
        EXPECT_TRUE(contains(app_log, "probe: started run " + std::to_string(run) + " standalone 0"))
            << app_log;
    }
    if (std::string(c.outcome) == "finished") {
        EXPECT_EQ("0\n", read_file(place.slot_file("zarvo_finish_called")));
        EXPECT_FALSE(exists(place.slot_file("zarvo_temporary_exit")));
    }
    // The CPU time up to the last checkpoint goes into the init data of the next process.
    std::string init_data = read_file(place.slot_file("init_data.xml"));
    EXPECT_FALSE(contains(init_data, "<wu_cpu_time>0.000000</wu_cpu_time>")) << init_data;
    EXPECT_EQ("1", summary["segment_removed"]);
    EXPECT_TRUE(place.strays().empty());
}

// The first case has restarts to spare: 3 runs out of 6 possible. The second would need 5 runs but
// gets 1 + 1 = 2, so its last outcome stays temporary_exit.
INSTANTIATE_TEST_SUITE_P(Cases, Restart,
                         ::testing::Values(RESTART_CASE{"FinishesOnTheThirdStart", 3, 5, "finished", 3},
                                           RESTART_CASE{"LimitReached", 5, 1, "temporary_exit", 2}),
                         [](const ::testing::TestParamInfo<RESTART_CASE>& info) { return info.param.name; });

TEST(Restart, AFinishedTaskIsNotStartedAgainWhenATemporaryExitIsAlsoLeft) {
    SCRATCH_PLACE place;
    int rc = run_client(
        place, {"--restarts", "3", "--restart_scale", "0.001", "--time_limit", "30", "--", "/bin/sh", "-c",
                "printf '0\\ndone\\n' > zarvo_finish_called; "
                "printf '60\\nlater\\n' > zarvo_temporary_exit"});
    auto [log, summary, app_log] = read_run_records(place);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("finished", summary["outcome"]);
    EXPECT_EQ("1", summary["runs"]);
    EXPECT_EQ(1, count_lines(log, "event", "app_start"));
    EXPECT_EQ(0, count_lines(log, "event", "restart run="));
    EXPECT_EQ("0\ndone\n", read_file(place.slot_file("zarvo_finish_called")));
}

TEST(Exchanges, TrickleUploadTrickleDownAddressAndNetwork) {
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--time_limit",
                                "60",
                                "--upload_status",
                                "7",
                                "--action",
                                "status+0.5:trickle_down",
                                "--action",
                                "status+0.5:network_available",
                                "--action",
                                "status+1:network_suspend",
                                "--action",
                                "status+4:quit",
                                "--",
                                probe_program(),
                                "--trickle-after",
                                "1",
                                "--upload-after",
                                "1",
                                "result_part_1",
                                "--poll-trickle-down",
                                "--web-url",
                                "http://localhost:7070",
                                "--want-network"});
    auto [log, summary, app_log] = read_run_records(place);
    EXPECT_EQ(0, rc);

    // trickle-up: the notice is logged and the file kept
    EXPECT_NE(nullptr, find_line(log, "trickle_up", "<have_new_trickle_up/>\n"));
    EXPECT_EQ("1", summary["trickles_kept"]);
    EXPECT_EQ("<variety>probe</variety>\n<seconds>1</seconds>\n",
              read_file(place.slot_file("zarvo_client_trickles/trickle_up_1.xml")));

    // upload: status file written, request taken, the application learns the result
    EXPECT_EQ("<status>7</status>\n", read_file(place.slot_file("zarvo_ufs_result_part_1")));
    EXPECT_FALSE(exists(place.slot_file("zarvo_ufr_result_part_1")));
    EXPECT_NE(nullptr, find_line(log, "sent:trickle_down", "<upload_file_status/>"));
    EXPECT_TRUE(contains(app_log, "probe: upload result_part_1 status 7")) << app_log;
    EXPECT_EQ("1", summary["uploads"]);

    // trickle-down: the file arrives and the application reads and removes it
    EXPECT_NE(nullptr, find_line(log, "event", "trickle_down file=trickle_down_1.xml"));
    EXPECT_TRUE(contains(app_log, "probe: trickle_down trickle_down_1.xml")) << app_log;
    EXPECT_FALSE(exists(place.slot_file("trickle_down_1.xml")));

    // address notice and the network handshake in both directions
    EXPECT_NE(nullptr, find_line(log, "address_notices",
                                 "<web_graphics_url>http://localhost:7070</web_graphics_url>"));
    EXPECT_EQ("http://localhost:7070", summary["last_web_graphics_url"]);
    EXPECT_TRUE(contains(app_log, "probe: network granted")) << app_log;
    EXPECT_TRUE(contains(app_log, "probe: network suspended")) << app_log;
    EXPECT_NE(nullptr, find_line(log, "sent:heartbeat", "<suspend_network>1</suspend_network>"));
    EXPECT_TRUE(place.strays().empty());
}

TEST(Exchanges, RereadDeliversRewrittenPreferences) {
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--time_limit", "60", "--cpu_usage_limit", "90", "--action",
                                "status+0.5:set:cpu_usage_limit=40", "--action", "status+1:reread",
                                "--action", "status+3:quit", "--", probe_program()});
    std::string app_log = read_file(place.slot_file("stderr.txt"));
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(contains(app_log, "probe: reread cpu_usage_limit=40")) << app_log;
    EXPECT_FALSE(contains(app_log, "cpu_usage_limit=90")) << app_log;
    EXPECT_NE(nullptr, find_line(read_log(place.slot_file("zarvo_client_log.txt")), "sent:client_requests",
                                 "<reread_app_info/>"));
}
