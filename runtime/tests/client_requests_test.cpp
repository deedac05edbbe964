// Client requests as the timer thread reads them, with and without the runtime acting itself.

#include <thread>
#include <vector>

#include "runtime/tests/timer_fixture.h"

namespace {

struct REQUEST_CASE {
    std::vector<std::string> messages;
    int suspended, quit, abort, reread, network_available;
};

}  // namespace

using ClientRequests = TIMER_FIXTURE;

TEST_F(ClientRequests, OnlyRecordedWhenTheApplicationActsItself) {
    const REQUEST_CASE cases[] = {
        {{"<suspend/>"}, 1, 0, 0, 0, 0},
        {{"<suspend/>", "<resume/>"}, 0, 0, 0, 0, 0},
        {{"<quit/>"}, 0, 1, 0, 0, 0},
        {{"<abort/>"}, 0, 0, 1, 0, 0},
        {{"<reread_app_info/>"}, 0, 0, 0, 1, 0},
        {{"<network_available/>"}, 0, 0, 0, 0, 1},
        {{"<suspend/><quit/>"}, 1, 1, 0, 0, 0},
        {{"<quit/>", "<reread_app_info/>"}, 0, 1, 0, 1, 0},
        {{"<nonsense/>"}, 0, 0, 0, 0, 0},
    };
    for (const REQUEST_CASE& c : cases) {
        SetUp();
        zarvo_want_network();  // so that a grant is visible
        for (const std::string& msg : c.messages) {
            EXPECT_TRUE(request(msg)) << msg << ": the process must keep running";
        }
        std::string story = c.messages.back();
        EXPECT_EQ(c.suspended, zarvo_client_status.suspended) << story;
        EXPECT_EQ(c.quit, zarvo_client_status.quit_request) << story;
        EXPECT_EQ(c.abort, zarvo_client_status.abort_request) << story;
        EXPECT_EQ(c.reread, zarvo_client_status.reread_app_info) << story;
        EXPECT_EQ(c.network_available, runtime_state.network_available) << story;
        EXPECT_EQ(c.network_available ? 0 : 1, zarvo_network_pending()) << story;
        EXPECT_FALSE(runtime_state.exit_requested.load()) << story;
    }
}

TEST_F(ClientRequests, IgnoredWithoutProcessControl) {
    runtime_state.options.obey_process_control = 0;
    request("<quit/>");
    EXPECT_EQ(0, zarvo_client_status.quit_request);
    EXPECT_TRUE(runtime_test::slot_full(shm.client_requests));
}

TEST_F(ClientRequests, QuitAndAbortEndTheTimerWhenTheRuntimeActs) {
    const struct {
        const char* msg;
        int status;
    } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}, {"<quit/><abort/>", 0}};
    for (const auto& c : cases) {
        SetUp();
        runtime_state.options.act_on_requests = 1;
        EXPECT_FALSE(request(c.msg)) << c.msg;
        EXPECT_TRUE(runtime_state.exit_requested.load()) << c.msg;
        EXPECT_EQ(c.status, runtime_state.requested_exit_status.load()) << c.msg;
    }
}

TEST_F(ClientRequests, InsideCriticalSectionQuitWaitsForTheNextMessage) {
    runtime_state.options.act_on_requests = 1;
    zarvo_enter_critical();
    EXPECT_TRUE(request("<quit/>"));
    EXPECT_EQ(1, zarvo_client_status.quit_request);
    EXPECT_FALSE(runtime_state.exit_requested.load());
    // The section ends without the runtime noticing; any later message carries the quit out.
    runtime_state.critical_depth = 0;
    EXPECT_FALSE(request("<reread_app_info/>"));
    EXPECT_EQ(0, runtime_state.requested_exit_status.load());
}

TEST_F(ClientRequests, SuspendInsideCriticalSectionIsOnlyPending) {
    runtime_state.options.act_on_requests = 1;
    zarvo_enter_critical();
    request("<suspend/>");
    EXPECT_TRUE(runtime_state.suspend_pending);
    EXPECT_EQ(0, zarvo_client_status.suspended);
    // A resume before the section ends cancels it: the worker never stops.
    request("<resume/>");
    EXPECT_FALSE(runtime_state.suspend_pending);
    EXPECT_EQ(0, zarvo_client_status.suspended);
    zarvo_leave_critical();
    EXPECT_EQ(0, runtime_state.critical_depth);
}

TEST_F(ClientRequests, LeavingTheSectionTurnsAPendingSuspendIntoAHeldWorker) {
    runtime_state.options.act_on_requests = 1;
    zarvo_enter_critical();
    request("<suspend/>");
    // The client resumes once it sees the task suspended, from another thread as the timer would.
    std::thread client([] {
        runtime_test::wait_until([] { return zarvo_client_status.suspended == 1; });
        handle_client_request("<resume/>");
    });
    zarvo_leave_critical();  // returns only after the resume
    client.join();
    EXPECT_EQ(0, zarvo_client_status.suspended);
    EXPECT_FALSE(runtime_state.suspend_pending);
}

TEST_F(ClientRequests, LeavingMoreOftenThanEnteringStaysAtZero) {
    zarvo_enter_critical();
    zarvo_leave_critical();
    zarvo_leave_critical();
    EXPECT_EQ(0, runtime_state.critical_depth);
    zarvo_enter_critical();
    EXPECT_EQ(1, runtime_state.critical_depth);
}

TEST_F(ClientRequests, ElapsedTimeStopsWhileSuspended) {
    seconds(1);
    EXPECT_DOUBLE_EQ(1.0, zarvo_elapsed_seconds());
    request("<suspend/>");  // this tick still counts: the request is read after counting
    seconds(2);
    EXPECT_NEAR(1.1, zarvo_elapsed_seconds(), 1e-9);
    request("<resume/>");
    seconds(1);
    EXPECT_NEAR(2.1, zarvo_elapsed_seconds(), 1e-9);
    EXPECT_EQ(42, runtime_state.timer_ticks);
}

TEST_F(ClientRequests, ReadClientStatusCopiesEveryField) {
    request("<suspend/><abort/>");
    runtime_test::client_send(shm.heartbeat, "<heartbeat/><wss>100</wss><max_wss>200</max_wss>");
    ticks(1);
    CLIENT_STATUS copy;
    EXPECT_EQ(0, zarvo_read_client_status(copy));
    EXPECT_EQ(1, copy.suspended);
    EXPECT_EQ(1, copy.abort_request);
    EXPECT_EQ(100.0, copy.wss);
    EXPECT_EQ(200.0, copy.max_wss);
}
