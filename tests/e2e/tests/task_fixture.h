// Runs vmharbor as a real process in a fresh slot directory, with the
// VBoxManage stand-in first on PATH, its own VirtualBox home, a guest script
// as the disk image, and (optionally) the test itself as the client on a
// mapped message segment.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "tests/support/task_slot.h"

struct CLIENT_SHM;

// The slot, the home and what is read back from them come from TaskSlot; the
// guest script's modification time is chosen at the start, so that the
// task's first checkpoint waits only briefly.
class TaskTest : public ::testing::Test, public test_support::TaskSlot {
protected:
    TaskTest() : TaskSlot("e2e") {}
    void SetUp() override;
    void TearDown() override;

    // ---- preparing the slot ----
    // Writes init_data.xml with shm_key -1 and maps the message segment, so
    // the test is the client. `extra_xml` goes inside app_init_data.
    void become_client(const std::string& extra_xml = "");

    // ---- running ----
    void start(const std::vector<std::string>& args = {});
    // Starts vmharbor under the substitute client (build/bin/zarvo-client)
    // with these client options; wait_for_exit then gives the client's status.
    void start_under_client(const std::vector<std::string>& client_options,
                            const std::vector<std::string>& vmharbor_args = {});
    // The substitute client's summary as key=value lines.
    std::string client_summary_value(const std::string& key) const;
    // The exit status (or 128 + signal); fails the test and kills the task
    // after `timeout` seconds.
    int wait_for_exit(double timeout = 60);
    bool running() const;
    // The process started by start() or start_under_client(), -1 when none.
    pid_t vmharbor_pid() const { return pid_; }
    int run(const std::vector<std::string>& args = {}, double timeout = 60) {
        start(args);
        return wait_for_exit(timeout);
    }
    // Waits until stderr.txt holds `text` after its first `from` bytes
    // (true) or the task ends or `timeout` passes (false).
    bool wait_for_log(const std::string& text, double timeout = 30, size_t from = 0);

    // ---- the client's side ----
    void send_request(const std::string& message);
    void send_heartbeat(const std::string& message);
    void send_trickle_down(const std::string& message);
    std::vector<std::string> status_messages();
    std::vector<std::string> address_messages();
    std::vector<std::string> trickle_notices();

    // ---- what is left ----
    // The log of the VM's current run (VirtualBox starts a new one with every
    // start of the VM), "" before the VM exists.
    std::string vm_log() const;
    // The VM process id the task reported in its log, 0 when none.
    int vm_process_id() const;

    time_t image_mtime = 0;   // the disk image's time chosen at the start
    int online_timeout = 20;  // seconds vmharbor waits for the VM to come online (test build, bin/test-build)
    time_t started_at = 0;

private:
    void drain_channels();
    void spawn(const std::string& program, const std::vector<std::string>& args);

    pid_t pid_ = -1;
    CLIENT_SHM* shm_ = nullptr;
    std::thread drainer_;
    std::atomic<bool> stop_drainer_{false};
    mutable std::mutex messages_lock_;
    std::vector<std::string> status_, addresses_, trickles_;
};

// True when `text` contains `part`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

#define EXPECT_LOG_HAS(part) \
    EXPECT_TRUE(contains(log(), part)) << "missing in stderr.txt: " << (part) << "\n" << log()
#define EXPECT_LOG_LACKS(part) \
    EXPECT_FALSE(contains(log(), part)) << "unexpected in stderr.txt: " << (part) << "\n" << log()
