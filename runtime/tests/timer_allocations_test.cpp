// The timer's regular work allocates nothing: memory and directory scans are taken only when
// the client announces upload results. Counted by interposing malloc, which every allocation of
// this process (operator new, fopen, opendir) goes through; not possible under the sanitizers,
// which bring their own malloc.

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)

#include <atomic>
#include <cstdlib>

#include "runtime/tests/timer_fixture.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    return __libc_malloc(size);
}

namespace {

void noop_hook() {}

class TimerAllocations : public TIMER_FIXTURE {
protected:
    runtime_test::SCRATCH_SLOT slot;
    runtime_test::INSIDE_SLOT inside{slot};

    // The client's side of one second, without allocating itself.
    void client_second(int second) {
        char taken[SHM_CHANNEL_SIZE];
        get_msg(shm.status_reports, taken);
        send_msg(shm.heartbeat,
                 second % 3
                     ? "<heartbeat/><wss>1e6</wss><max_wss>2e6</max_wss><suspend_network>0</suspend_network>"
                     : "<heartbeat/><suspend_network/>");
        send_msg(shm.client_requests, second % 2 ? "<suspend/>" : "<resume/><reread_app_info/>");
    }

    long count_over_seconds(int n) {
        allocations = 0;
        counting = true;
        for (int second = 0; second < n; ++second) {
            client_second(second);
            ticks(TICKS_PER_SECOND);
        }
        counting = false;
        return allocations;
    }
};

}  // namespace

TEST_F(TimerAllocations, NoneWithoutAnAnnouncement) {
    runtime_state.options.report_status = 1;
    runtime_state.watch_trickle_down = true;
    zarvo_want_network();
    zarvo_set_fraction_done(0.5);
    zarvo_set_byte_counts(100, 200);
    zarvo_set_timer_hook(noop_hook);
    // Notices that keep waiting for a slot the client does not empty.
    send_msg(shm.trickle_up, "old");
    send_msg(shm.address_notices, "old");
    zarvo_send_trickle_up("v", "t");
    zarvo_set_web_graphics_address("http://localhost:1");
    runtime_state.client_pid = getpid();  // probed every 10 seconds

    EXPECT_EQ(0, count_over_seconds(100));
    EXPECT_TRUE(runtime_state.have_new_trickle_up) << "still waiting, retried every second";
}

TEST_F(TimerAllocations, UploadResultsAnnouncementScansTheDirectory) {
    runtime_state.watch_trickle_down = true;
    slot.write("zarvo_ufs_a", "<status>0</status>\n");
    send_msg(shm.trickle_down, "<upload_file_status/>");
    EXPECT_GT(count_over_seconds(1), 0);
    EXPECT_EQ(0, zarvo_query_upload_status("a"));
}

#endif
