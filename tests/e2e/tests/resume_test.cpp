// Checkpoints, a quit and a restart that resumes from the snapshot, and a
// client suspension.
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

// These are the inner elements alone; write_job adds the enclosing <vbox_job>, so each test can
// append further elements to this text.
const std::string JOB =
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<enable_graphics_support/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n";

// Gives -1 when the key is missing, which includes a file that does not exist yet, since slot_file
// then returns empty text. atof stops at the next tag, so "<elapsed_time>12.5</elapsed_time>"
// gives 12.5.
double number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : atof(text.c_str() + at + key.size());
}

// The numbers of the guest's "tick" lines in a log.
std::vector<int> ticks(const std::string& log_text) {
    std::vector<int> seen;
    const std::string marker = "Guest Log: tick ";
    for (size_t at = log_text.find(marker); at != std::string::npos; at = log_text.find(marker, at + 1)) {
        seen.push_back(atoi(log_text.c_str() + at + marker.size()));
    }
    return seen;
}

// The state letter follows the command name, which stands in parentheses and may itself hold a
// ')'. The search therefore runs from the end: "12 (a) b) S 1" gives 'S', two characters past the
// last ')'. A process that is gone gives '?'.
char process_state(int pid) {
    std::string stat;
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return '?';
    char buf[1024] = {0};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    stat.assign(buf, n);
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class ResumeTest : public TaskTest {
protected:
    double graphics_elapsed() { return number_after(slot_file("graphics_status.xml"), "<elapsed_time>"); }
    // Waits until the guest's current run has logged tick `n`.
    bool wait_for_tick(int n, double timeout = 60) {
        // Only the sleeps count towards the timeout, so the real wait is longer by the time spent
        // reading the logs.
        for (double waited = 0; waited < timeout; waited += 0.2) {
            std::vector<int> seen = ticks(vm_log());
            for (int t : seen) {
                // A later tick counts too, because a resumed guest may begin above `n` and never
                // log `n` itself.
                if (t >= n) return true;
            }
            if (!running()) return false;
            usleep(200000);
        }
        return false;
    }
    void quit_and_expect_temporary_exit() {
        send_request("<quit/>");
        EXPECT_EQ(wait_for_exit(), 0);
        EXPECT_EQ(slot_file("zarvo_temporary_exit"), "86400\n");
        // Without the removal, the check after a second quit in the same test could be met by the
        // old file.
        unlink((slot_dir + "/zarvo_temporary_exit").c_str());  // the client's part
    }
};

TEST_F(ResumeTest, RestartResumesFromTheLastCheckpoint) {
    become_client("<checkpoint_period>1</checkpoint_period>");
    // The first checkpoint comes after CPU time has been measured (every
    // tenth pass), so the restart restores the snapshot.
    write_job(JOB +
              "<minimum_checkpoint_interval>11</minimum_checkpoint_interval>\n"
              "<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n");
    write_guest(ticking_guest());
    start();
    ASSERT_TRUE(wait_for_log("Checkpoint completed.", 60)) << log();
    // The record follows the snapshot.
    for (int i = 0; i < 50 && number_after(slot_file("vbox_checkpoint.xml"), "<elapsed_time>") <= 0; ++i) {
        usleep(100000);
    }

    // The offset is drawn from the image's time and the starting second.
    std::string first_log = log();
    const std::string offset_line = "Feature: Checkpoint interval offset (";
    ASSERT_TRUE(contains(first_log, offset_line));
    int offset = atoi(first_log.c_str() + first_log.find(offset_line) + offset_line.size());
    bool matches_a_second = false;
    for (time_t t = started_at; t <= started_at + 3; ++t)
        matches_a_second |= offset == checkpoint_offset(image_mtime, t);
    EXPECT_TRUE(matches_a_second) << offset;

    std::string checkpoint = slot_file("vbox_checkpoint.xml");
    double elapsed = number_after(checkpoint, "<elapsed_time>");
    double cpu = number_after(checkpoint, "<cpu_time>");
    EXPECT_GE(elapsed, 11 + offset);
    EXPECT_GT(cpu, 0);
    EXPECT_EQ(count_commands(" take zarvo_" + std::to_string(static_cast<int>(elapsed))), 1) << checkpoint;
    std::vector<int> before = ticks(vm_log());
    ASSERT_FALSE(before.empty());
    int ticks_at_snapshot = before.back();
    int port = static_cast<int>(number_after(slot_file("vbox_webapi.xml"), "<host_port>"));
    EXPECT_GT(port, 0);

    quit_and_expect_temporary_exit();
    size_t second_run = log().size();
    size_t statuses_before = status_messages().size();

    start();
    ASSERT_TRUE(wait_for_log("Reporting VM Process ID to ZARVO.", 60, second_run))
        << log().substr(second_run);
    ASSERT_TRUE(wait_for_tick(ticks_at_snapshot + 1)) << log().substr(second_run) << vm_log();
    std::string second_log = log().substr(second_run);
    EXPECT_TRUE(contains(second_log, "Restore from previously saved snapshot."));
    // The guest goes on from the snapshot, not from its start.
    std::vector<int> after = ticks(vm_log());
    ASSERT_FALSE(after.empty());
    // (The snapshot was taken at 11 s or later, some ticks before the last
    // one seen; a guest started afresh would begin at 0.)
    EXPECT_GE(after.front(), 5) << testing::PrintToString(after);
    EXPECT_LE(after.front(), ticks_at_snapshot + 1);
    // Elapsed and CPU time go on from the checkpoint.
    double resumed_elapsed = graphics_elapsed();
    EXPECT_GE(resumed_elapsed, elapsed);
    EXPECT_LT(resumed_elapsed, elapsed + 30);
    std::vector<std::string> statuses = status_messages();
    ASSERT_GT(statuses.size(), statuses_before);
    EXPECT_GE(number_after(statuses.back(), "<current_cpu_time>"), cpu);
    // The same forwarded port, announced again; the VM was not made anew.
    EXPECT_TRUE(contains(second_log,
                         "Detected: Web Application Enabled (http://localhost:" + std::to_string(port) + ")"))
        << second_log;
    EXPECT_EQ(count_commands("createvm"), 1);
    EXPECT_EQ(static_cast<int>(number_after(slot_file("vbox_checkpoint.xml"), "<webapi_port>")), port);

    quit_and_expect_temporary_exit();
}

TEST_F(ResumeTest, EachCheckpointLeavesOneSnapshotAndItsRecord) {
    become_client("<checkpoint_period>1</checkpoint_period>");
    write_job(JOB + "<minimum_checkpoint_interval>3</minimum_checkpoint_interval>\n");
    write_guest(ticking_guest());
    start();
    ASSERT_TRUE(wait_for_log("Checkpoint completed.", 40)) << log();
    // The second wait looks only past this length; otherwise the line of the first checkpoint
    // would satisfy it again.
    size_t after_first = log().size();
    ASSERT_TRUE(wait_for_log("Checkpoint completed.", 20, after_first)) << log();
    // The record follows its snapshot at once.
    std::string last_take;
    for (const std::string& c : commands()) {
        if (contains(c, " take zarvo_")) last_take = c;
    }
    // The 6 is the length of "zarvo_", so a command ending in "take zarvo_7" gives 7.
    int snapshot_seconds = atoi(last_take.c_str() + last_take.rfind("zarvo_") + 6);
    std::string checkpoint;
    for (int i = 0; i < 40; ++i) {
        checkpoint = slot_file("vbox_checkpoint.xml");
        if (static_cast<int>(number_after(checkpoint, "<elapsed_time>")) == snapshot_seconds) break;
        usleep(50000);
    }
    double elapsed = number_after(checkpoint, "<elapsed_time>");
    // The second checkpoint comes after two intervals of at least 3 seconds each.
    EXPECT_GE(elapsed, 6);
    EXPECT_EQ(count_commands(" take zarvo_" + std::to_string(static_cast<int>(elapsed))), 1) << checkpoint;
    // The next status tells the client the checkpoint's CPU time.
    char expected[64];
    // The comparison is textual, so the number must be printed just as the status prints it: 4.5
    // becomes 4.500000e+00.
    snprintf(expected, sizeof(expected), "<checkpoint_cpu_time>%e</checkpoint_cpu_time>",
             number_after(checkpoint, "<cpu_time>"));
    bool told = false;
    for (int i = 0; i < 50 && !told; ++i) {
        for (const std::string& m : status_messages()) told |= contains(m, expected);
        usleep(100000);
    }
    EXPECT_TRUE(told) << expected;
    quit_and_expect_temporary_exit();

    // The older snapshot is deleted once the newer one exists.
    EXPECT_GE(count_commands(" take zarvo_"), 2);
    // Further checkpoints may have passed before the quit, so the two counts are compared with
    // each other: three snapshots taken must mean two deleted. Counting after the exit leaves no
    // deletion under way.
    EXPECT_EQ(count_commands(" delete "), count_commands(" take zarvo_") - 1);
}

TEST_F(ResumeTest, QuitWithSavedStateSnapshotsFirst) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB + "<enable_vm_savestate_usage/>\n");
    write_guest(ticking_guest());
    start();
    // By tick 11 the CPU time has been measured once.
    ASSERT_TRUE(wait_for_tick(11)) << log();
    quit_and_expect_temporary_exit();
    EXPECT_EQ(count_commands(" take zarvo_"), 1);
    EXPECT_EQ(count_commands(" savestate"), 1);
    EXPECT_EQ(count_commands(" poweroff"), 0);
    EXPECT_GT(number_after(slot_file("vbox_checkpoint.xml"), "<cpu_time>"), 0);

    size_t second_run = log().size();
    start();
    ASSERT_TRUE(wait_for_log("Reporting VM Process ID to ZARVO.", 60, second_run))
        << log().substr(second_run);
    ASSERT_TRUE(wait_for_tick(12)) << log().substr(second_run) << vm_log();
    EXPECT_TRUE(contains(log().substr(second_run), "Restore from previously saved snapshot."));
    EXPECT_GE(ticks(vm_log()).front(), 10) << testing::PrintToString(ticks(vm_log()));
    quit_and_expect_temporary_exit();
}

TEST_F(ResumeTest, SuspensionStopsTheVmAndTheClock) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(JOB);
    write_guest(ticking_guest());
    start();
    ASSERT_TRUE(wait_for_tick(2)) << log();
    int vm_pid = vm_process_id();
    ASSERT_GT(vm_pid, 0);

    send_request("<suspend/>");
    for (int i = 0; i < 50 && count_commands(" pause") == 0; ++i) usleep(100000);
    ASSERT_EQ(count_commands(" pause"), 1);
    // Lets messages and file updates already under way settle before the values are taken; a late
    // status would otherwise look like one sent during the suspension.
    sleep(2);
    double frozen = graphics_elapsed();
    size_t ticks_frozen = ticks(log()).size();
    size_t statuses_frozen = status_messages().size();
    EXPECT_TRUE(contains(slot_file("graphics_status.xml"), "<suspended>1</suspended>"));
    // 'T' is the kernel's state for a stopped process, so the VM process itself is halted and not
    // merely idle.
    EXPECT_EQ(process_state(vm_pid), 'T');
    sleep(3);
    EXPECT_DOUBLE_EQ(graphics_elapsed(), frozen);
    EXPECT_EQ(ticks(log()).size(), ticks_frozen);
    // No status while suspended.
    EXPECT_EQ(status_messages().size(), statuses_frozen);

    send_request("<resume/>");
    for (int i = 0; i < 50 && count_commands(" resume") == 0; ++i) usleep(100000);
    ASSERT_EQ(count_commands(" resume"), 1);
    sleep(3);
    // Only 'T' is ruled out, since a live process may be found sleeping or running at the moment
    // of the look.
    EXPECT_NE(process_state(vm_pid), 'T');
    EXPECT_GT(graphics_elapsed(), frozen);
    EXPECT_GT(ticks(log()).size(), ticks_frozen);
    EXPECT_GT(status_messages().size(), statuses_frozen);
    quit_and_expect_temporary_exit();
}

}  // namespace
