// The heartbeat channel and the client-dead test.

#include <sys/wait.h>
#include <unistd.h>

#include "runtime/tests/timer_fixture.h"

using runtime_test::client_send;
using runtime_test::contains;
using test_support::StderrCapture;

class Heartbeat : public TIMER_FIXTURE {
protected:
    void SetUp() override {
        TIMER_FIXTURE::SetUp();
        runtime_state.client_pid = 0;  // only the heartbeat tells that the client lives
    }
};

TEST_F(Heartbeat, SilentClientIsDeadThirtySecondsAfterStartUp) {
    StderrCapture err;
    ASSERT_TRUE(ticks(309));
    EXPECT_EQ(0, zarvo_client_status.no_heartbeat);
    EXPECT_TRUE(ticks(1));  // not acting itself: the runtime only records it
    EXPECT_EQ(1, zarvo_client_status.no_heartbeat);
    std::string text = err.text();
    EXPECT_TRUE(contains(text, "): No heartbeat from client for 30 sec - exiting\n")) << text;
    EXPECT_TRUE(contains(text, "): timer handler: client dead, exiting\n")) << text;
}

// A client process id of 0 or below names no one process (signalling -1 reaches every process
// of the user and always succeeds): the heartbeat tells whether the client lives.
TEST_F(Heartbeat, ClientProcessIdBelowOneMeansTheHeartbeatCounts) {
    for (int pid : {-1, -4242}) {
        SCOPED_TRACE(pid);
        runtime_state.client_pid = pid;
        zarvo_client_status.no_heartbeat = 0;
        runtime_state.heartbeat_deadline = runtime_state.timer_ticks + 300;
        StderrCapture err;
        ticks(310);
        EXPECT_EQ(1, zarvo_client_status.no_heartbeat);
        EXPECT_TRUE(contains(err.text(), "): No heartbeat from client for 30 sec - exiting\n")) << err.text();
    }
}

TEST_F(Heartbeat, EachHeartbeatMovesTheDeadlineThirtySeconds) {
    StderrCapture err;
    ticks(199);
    client_send(shm.heartbeat, "<heartbeat/>");
    ticks(1);  // tick 200
    ASSERT_TRUE(ticks(300));
    EXPECT_EQ(0, zarvo_client_status.no_heartbeat);
    ticks(10);
    EXPECT_EQ(1, zarvo_client_status.no_heartbeat);
}

TEST_F(Heartbeat, DeadClientEndsTheTimerWhenTheRuntimeActs) {
    StderrCapture err;
    runtime_state.options.act_on_requests = 1;
    EXPECT_FALSE(ticks(310));
    EXPECT_TRUE(runtime_state.exit_requested.load());
    EXPECT_EQ(0, runtime_state.requested_exit_status.load());
}

TEST_F(Heartbeat, KnownClientProcessIsAliveWithoutHeartbeats) {
    runtime_state.client_pid = getpid();
    ASSERT_TRUE(ticks(1000));
    EXPECT_EQ(0, zarvo_client_status.no_heartbeat);
}

TEST_F(Heartbeat, VanishedClientProcessIsFoundAtTheNextTenSecondProbe) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    runtime_state.client_pid = gone;
    StderrCapture err;
    ticks(99);
    EXPECT_EQ(0, zarvo_client_status.no_heartbeat);
    ticks(1);
    EXPECT_EQ(1, zarvo_client_status.no_heartbeat);
    EXPECT_TRUE(contains(err.text(), "): ZARVO client no longer exists - exiting\n")) << err.text();
}

TEST_F(Heartbeat, WorkingSetSizesKeepTheLastGoodNumber) {
    const struct {
        const char* msg;
        double wss, max_wss;
    } steps[] = {
        {"<heartbeat/><wss>1.5e6</wss><max_wss>2e6</max_wss>", 1.5e6, 2e6},
        {"<wss>1e999</wss>", 1.5e6, 2e6},  // out of range
        {"<wss>inf</wss>", 1.5e6, 2e6},    // not finite
        {"<wss>abc</wss>", 1.5e6, 2e6},    // no number
        {"<max_wss>3e6</max_wss>", 1.5e6, 3e6},
    };
    for (const auto& step : steps) {
        client_send(shm.heartbeat, step.msg);
        ticks(1);
        EXPECT_EQ(step.wss, zarvo_client_status.wss) << step.msg;
        EXPECT_EQ(step.max_wss, zarvo_client_status.max_wss) << step.msg;
    }
}

TEST_F(Heartbeat, EveryMessageRestatesTheNetworkSuspension) {
    const struct {
        const char* msg;
        int suspended;
    } steps[] = {
        {"<heartbeat/><suspend_network>1</suspend_network>", 1},
        {"<heartbeat/>", 0},
        {"<heartbeat/><suspend_network/>", 1},
        {"<heartbeat/><suspend_network>0</suspend_network>", 0},
    };
    for (const auto& step : steps) {
        client_send(shm.heartbeat, step.msg);
        ticks(1);
        EXPECT_EQ(step.suspended, zarvo_client_status.network_suspended) << step.msg;
    }
}

TEST_F(Heartbeat, NotReadWhenNotWatched) {
    runtime_state.options.watch_heartbeat = 0;
    client_send(shm.heartbeat, "<heartbeat/>");
    ASSERT_TRUE(ticks(1000));
    EXPECT_TRUE(runtime_test::slot_full(shm.heartbeat));
    EXPECT_EQ(0, zarvo_client_status.no_heartbeat);
}
