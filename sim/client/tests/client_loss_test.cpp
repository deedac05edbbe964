// A client that goes quiet or goes away: heartbeat loss without a client process id, a
// vanished client process, and the client's own exit while the application runs.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "sim/client/tests/client_test_support.h"

using namespace client_test;

TEST(ClientLoss, StoppedHeartbeatsAreNoticedAfterAboutThirtySeconds) {
    SCRATCH_PLACE place;
    int rc = run_client(place,
                        {"--client_pid", "none", "--time_limit", "90", "--action", "status+1:stop_heartbeats",
                         "--", probe_program()},
                        120);
    auto [log, summary, app_log] = read_run_records(place);

    EXPECT_EQ(0, rc);
    EXPECT_TRUE(contains(read_file(place.slot_file("init_data.xml")), "<client_pid>0</client_pid>"));
    EXPECT_EQ("temporary_exit", summary["outcome"]);
    EXPECT_EQ("client gone", summary["temporary_exit_reason"]);
    EXPECT_TRUE(contains(app_log, "No heartbeat from client for 30 sec")) << app_log;
    const LOG_LINE* stop = find_line(log, "event", "action stop_heartbeats");
    const LOG_LINE* exit = find_line(log, "event", "app_exit");
    ASSERT_TRUE(stop && exit);
    EXPECT_GT(exit->seconds - stop->seconds, 27);
    EXPECT_LT(exit->seconds - stop->seconds, 40);
    EXPECT_EQ("1", summary["segment_removed"]);
}

TEST(ClientLoss, AVanishedClientProcessEndsTheTask) {
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--client_pid", "helper", "--time_limit", "60", "--action",
                                "status+0.5:kill_client_pid", "--", probe_program()});
    auto [log, summary, app_log] = read_run_records(place);

    EXPECT_EQ(0, rc);
    const LOG_LINE* start = find_line(log, "event", "client_start");
    ASSERT_NE(nullptr, start);
    // The init data named the stand-in, not the client.
    std::string named = field_value(start->text, "client_pid");
    EXPECT_NE("0", named);
    EXPECT_NE(field_value(start->text, "pid"), named);
    EXPECT_TRUE(
        contains(read_file(place.slot_file("init_data.xml")), "<client_pid>" + named + "</client_pid>"));
    EXPECT_NE(nullptr, find_line(log, "event", "client_pid_killed pid=" + named));
    EXPECT_EQ("temporary_exit", summary["outcome"]);
    EXPECT_EQ("client gone", summary["temporary_exit_reason"]);
    EXPECT_TRUE(contains(app_log, "ZARVO client no longer exists - exiting")) << app_log;
    EXPECT_TRUE(process_gone(atoi(named.c_str())));
}

TEST(ClientLoss, TheClientExitingLeavesTheApplicationToNoticeItAndGoCleanly) {
    // The application outlives the client; as a subreaper this test gets it as an orphan and
    // can wait for it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--time_limit", "60", "--action", "status+0.5:exit", "--", probe_program()});
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));
    EXPECT_EQ(0, rc);
    EXPECT_EQ("client_exited", summary["outcome"]);
    EXPECT_EQ("1", summary["segment_removed"]);
    int app = atoi(summary["app_pid"].c_str());
    ASSERT_GT(app, 0);
    EXPECT_FALSE(process_gone(app)) << "the application should still run";

    int status = 0;
    ASSERT_TRUE(wait_until([&] { return waitpid(app, &status, WNOHANG) == app; }, 30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("600\nclient gone\n", read_file(place.slot_file("zarvo_temporary_exit")));
    EXPECT_TRUE(contains(read_file(place.slot_file("stderr.txt")), "ZARVO client no longer exists"));
    // The segment went with the application's attachment.
    EXPECT_FALSE(system_v_segment_exists(atoi(summary["shm_key"].c_str())));
    EXPECT_TRUE(place.strays().empty());
}

TEST(ClientLoss, HeartbeatsStartedAgainInTimeKeepTheTaskAndARawRequestReachesIt) {
    // Twenty seconds without heartbeats stay under the thirty the application allows; the quit,
    // placed on the channel as a text as it stands, comes after the application would have given
    // up had the heartbeats not started again.
    SCRATCH_PLACE place;
    int rc = run_client(place,
                        {"--client_pid", "none", "--time_limit", "90", "--action", "status+1:stop_heartbeats",
                         "--action", "status+21:start_heartbeats", "--action",
                         "status+36:send:client_requests:<quit/>", "--", probe_program()},
                        120);
    auto [log, summary, app_log] = read_run_records(place);

    EXPECT_EQ(0, rc);
    EXPECT_EQ("temporary_exit", summary["outcome"]);
    EXPECT_EQ("quit requested", summary["temporary_exit_reason"]);
    EXPECT_FALSE(contains(app_log, "No heartbeat from client")) << app_log;
    EXPECT_TRUE(contains(app_log, "probe: quit")) << app_log;
    const LOG_LINE* restart = find_line(log, "event", "action start_heartbeats");
    const LOG_LINE* quit = find_line(log, "sent:client_requests", "<quit/>");
    const LOG_LINE* exit = find_line(log, "event", "app_exit");
    ASSERT_TRUE(restart && quit && exit) << read_file(place.slot_file("zarvo_client_log.txt"));
    EXPECT_LT(restart->seconds, quit->seconds);
    EXPECT_LT(quit->seconds, exit->seconds);
}
