// A whole task under the substitute client: it quits after a checkpoint,
// the client restarts it, and the restarted task resumes and completes.
#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

class ClientTest : public TaskTest {};

TEST_F(ClientTest, QuitRestartResumeAndComplete) {
    write_job(
        "<os_name>Linux26</os_name>\n<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n"
        "<completion_trigger_file>done</completion_trigger_file>\n"
        "<minimum_checkpoint_interval>11</minimum_checkpoint_interval>\n");
    // About 33 s of guest work; the first run is stopped after about 25 s.
    write_guest(
        "#!sim-guest\n"
        "set n 0\n"
        "label top\n"
        "log tick $n\n"
        "burn 0.1\n"
        "sleep 1\n"
        "add n 1\n"
        "jumplt n 30 top\n"
        "write done 0\n");
    start_under_client({"--segment", "mmap", "--set", "checkpoint_period=1", "--restarts", "1",
                        "--restart_scale", "0", "--time_limit", "150", "--action", "status+25:quit"});
    EXPECT_EQ(wait_for_exit(170), 0);

    EXPECT_EQ(client_summary_value("outcome"), "finished");
    EXPECT_EQ(client_summary_value("runs"), "2");
    EXPECT_EQ(client_summary_value("finish_status"), "0");
    EXPECT_EQ(client_summary_value("leftover_processes"), "0");
    std::string events = slot_file("zarvo_client_log.txt");
    EXPECT_TRUE(contains(events, "event temporary_exit delay=86400")) << events;

    // The second process took up the snapshot of the first.
    EXPECT_LOG_HAS("Checkpoint completed.");
    EXPECT_LOG_HAS("Restore from previously saved snapshot.");
    EXPECT_LOG_HAS("VM Completion File Detected.");
    EXPECT_EQ(count_commands("createvm"), 1);
    // The restart comes at once, while VirtualBox still holds the session of the VM powered off a
    // moment ago: the restore may meet the lock and be tried again.
    EXPECT_GE(count_commands("restorecurrent"), 1);
    EXPECT_LOG_HAS("Restore completed.");
    EXPECT_GE(count_commands("unregistervm"), 1);
    EXPECT_EQ(syntax_errors(), "");
}

}  // namespace
