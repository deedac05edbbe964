#pragma once
// In-process fixture for the timer thread's work: no thread and no alarm, the test calls
// timer_tick itself (ten calls are one second) and plays the client on a zeroed segment.

#include <gtest/gtest.h>

#include "runtime/runtime_state.h"
#include "runtime/tests/runtime_test_support.h"
#include "xml/app_init_data.h"

class TIMER_FIXTURE : public ::testing::Test {
protected:
    void SetUp() override {
        reset_runtime_state();
        runtime_init_data().clear();
        runtime_state.shm = &shm;
        // The options this program's main passes.
        runtime_state.options.owns_slot = 1;
        runtime_state.options.watch_heartbeat = 1;
        runtime_state.options.obey_process_control = 1;
        runtime_state.heartbeat_deadline = HEARTBEAT_TIMEOUT_TICKS;
        // A client whose process is alive needs no heartbeat; the heartbeat tests clear this.
        runtime_state.client_pid = getpid();
        runtime_state.checkpoint_countdown = checkpoint_interval();
    }
    void TearDown() override { reset_runtime_state(); }

    // False as soon as a tick asks for the thread to end (an exit was requested).
    bool ticks(int n) {
        for (int i = 0; i < n; ++i) {
            if (!timer_tick()) return false;
        }
        return true;
    }
    bool seconds(int n) { return ticks(n * TICKS_PER_SECOND); }

    // The client places a request and the timer reads it at its next tick.
    bool request(const std::string& msg) {
        EXPECT_TRUE(runtime_test::client_send(shm.client_requests, msg)) << msg;
        return ticks(1);
    }

    CLIENT_SHM shm{};
};
