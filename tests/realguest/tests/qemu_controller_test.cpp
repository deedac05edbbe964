// Whole tasks with the reference guest under vmharbor's own QEMU controller (--hypervisor qemu):
// vmharbor starts QEMU itself, with no VBoxManage. The same job and image as the tasks the
// VBoxManage stand-in runs; QEMU emulates (TCG), as KVM does not run guests on these machines.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realguest/tests/guest_log.h"
#include "tests/scenarios/tests/task_run.h"

namespace {

using namespace real_guest;

class QemuController : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("VMHARBOR_REAL_GUEST")) GTEST_SKIP() << "run by scripts/test.sh realguest";
        ASSERT_EQ(access(kGuestImage.c_str(), R_OK), 0) << "no reference guest image at " << kGuestImage;
        task.reset(new TaskRun);
        task->write_guest(whole_file(kGuestImage));
        task->online_timeout = 60;
        task->arguments = {"--hypervisor", "qemu"};
    }

    void write_job(int checkpoint_interval, const std::string& more = "") {
        task->write_job(real_guest::job_of_the_reference_guest(checkpoint_interval) +
                        "<trickle_trigger_file>report.txt</trickle_trigger_file>\n"
                        "<allow_software_emulation/>\n" +
                        more);
    }

    std::unique_ptr<TaskRun> task;
};

// The guest boots, reads its init data from the floppy, counts, is suspended (and counts no
// further), is checkpointed, and quits with the client; the restarted task continues the count
// from the snapshot and completes, its progress and trickle having reached the client.
TEST_F(QemuController, TaskSuspendedCheckpointedRestartedCompletes) {
    // The checkpoint falls 25-34 s after the start, after the suspension; the quit leaves it
    // time to be put off for several passes while the guest exchanges files (it writes its
    // progress every step, and a save waits for a quiet moment of its shared folder).
    write_job(25);
    task->settings = {"checkpoint_period=10", "restarts=1", "restart_max_delay=2"};
    task->actions = {"20:suspend", "24:resume", "50:quit"};
    auto floppy_message = std::make_shared<std::string>();
    task->when("stderr.txt", "agent: init data: ", [floppy_message](TaskRun& run) {
        std::string image = run.slot_file("vm_floppy_0.img");
        *floppy_message = image.substr(0, std::min(image.find('\0'), static_cast<size_t>(14335)));
    });

    EXPECT_EQ(task->run(420), 0);
    auto summary = task->summary();
    EXPECT_EQ(summary["exit_status"], "0");
    EXPECT_EQ(summary["runs"], "2");
    std::string log = task->log();
    // vmharbor ran QEMU itself: no VirtualBox, and QEMU's end in the log.
    EXPECT_TRUE(contains(log, "Detected: QEMU (Version: ")) << log;
    EXPECT_FALSE(contains(log, "VirtualBox VboxManage Interface")) << log;
    EXPECT_TRUE(task->commands().empty()) << "VBoxManage was run";
    EXPECT_TRUE(contains(log, "Status Report: QEMU (process ")) << log;

    // The init data went through the floppy whole, and the guest cleared its flag.
    ASSERT_TRUE(contains(*floppy_message, "<app_init_data>")) << *floppy_message;
    EXPECT_TRUE(contains(log, "Guest Log: agent: init data: " + std::to_string(floppy_message->size()) +
                                  " bytes from the floppy"))
        << log;
    EXPECT_FALSE(contains(log, "<app_init_data>")) << "the init data must not reach the logs";

    // Suspended, the guest counts no further: between the polls that saw it paused and running
    // again, at most the one count line it wrote just before the pause is relayed.
    size_t paused = log.find("new = 'paused'");
    ASSERT_NE(paused, std::string::npos) << log;
    size_t running = log.find("new = 'running'", paused);
    ASSERT_NE(running, std::string::npos) << log;
    EXPECT_LE(counts_in(log.substr(paused, running - paused)).size(), 1u)
        << log.substr(paused, running - paused);

    // The restart continued from the snapshot: no new boot, and the count went on from where the
    // snapshot held it.
    size_t restart = log.find("Restore from previously saved snapshot.");
    ASSERT_NE(restart, std::string::npos) << log;
    std::string first_run = log.substr(0, restart), second_run = log.substr(restart);
    std::pair<int, int> continued = counts_after_checkpoint(first_run);
    ASSERT_GT(continued.first, 0) << "no checkpoint after the guest had counted\n" << first_run;
    std::vector<int> counts = counts_in(second_run);
    ASSERT_FALSE(counts.empty()) << second_run;
    EXPECT_GE(counts.front(), continued.first) << log;
    EXPECT_LE(counts.front(), continued.second) << log;
    EXPECT_EQ(counts.back(), 80) << second_run;
    EXPECT_FALSE(contains(second_run, "agent: booted")) << second_run;

    EXPECT_GE(highest_fraction_done(task->client_records("status_reports")), 0.5);
    EXPECT_GE(atoi(summary["trickles_kept"].c_str()), 1);
}

// Without checkpoints, a quit saves the VM's state and the next process continues from it.
TEST_F(QemuController, StateSavedOnQuitIsContinued) {
    write_job(600, "<enable_vm_savestate_usage/>\n<disable_automatic_checkpoints/>\n");
    task->settings = {"restarts=1", "restart_max_delay=2"};
    task->actions = {"30:quit"};
    EXPECT_EQ(task->run(300), 0);
    std::string log = task->log();
    size_t saved = log.find("Stopping VM.");
    ASSERT_NE(saved, std::string::npos) << log;
    std::string second_run = log.substr(log.find("Starting VM.", saved));
    EXPECT_TRUE(contains(second_run, "Continuing from snapshot 'saved_state'.")) << log;
    std::vector<int> before = counts_in(log.substr(0, saved)), after = counts_in(second_run);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    // The line the guest wrote just before the save may be relayed after "Stopping VM.".
    EXPECT_LE(after.front(), before.back() + 2) << log;
    EXPECT_GE(after.front(), before.back() + 1) << log;
    EXPECT_EQ(after.back(), 80);
    EXPECT_FALSE(contains(second_run, "agent: booted")) << second_run;
}

// QEMU killed under a running task after a checkpoint, as the host's out-of-memory killer does:
// the task exits temporarily with its VM and files kept, and the restarted task continues the
// count from the checkpoint and completes.
TEST_F(QemuController, KilledQemuIsRestartedFromTheCheckpoint) {
    write_job(20);
    task->settings = {"checkpoint_period=10", "restarts=1", "restart_max_delay=2"};
    auto killed = std::make_shared<bool>(false);
    // Some seconds after the checkpoint, so that the guest has counted past it.
    task->when("stderr.txt", "Checkpoint completed.", [killed](TaskRun& run) {
        usleep(5000000);
        int pid = atoi(run.slot_file(run.vm_name() + "/qemu.pid").c_str());
        *killed = pid > 0 && kill(pid, SIGKILL) == 0;
    });
    EXPECT_EQ(task->run(420), 0);
    EXPECT_TRUE(*killed);
    EXPECT_EQ(task->summary()["runs"], "2");
    std::string log = task->log();
    EXPECT_TRUE(contains(log, "was ended by signal 9")) << log;
    EXPECT_TRUE(contains(log, "new = 'aborted'")) << log;
    EXPECT_TRUE(
        contains(log,
                 "NOTE: The VM's process ended unexpectedly while the VM was running (killed by signal "
                 "9). (1 of 5)"))
        << log;
    EXPECT_TRUE(contains(log, "restarted later, from its last checkpoint.")) << log;
    EXPECT_FALSE(contains(log, "VM Premature Shutdown Detected.")) << log;
    // The VM's console of the run that died is in the report that follows its end.
    size_t console = log.find("VM Execution Log:");
    ASSERT_NE(console, std::string::npos) << log;
    EXPECT_TRUE(contains(log.substr(console), "agent: count ")) << log.substr(console);

    size_t restart = log.find("Restore from previously saved snapshot.");
    ASSERT_NE(restart, std::string::npos) << log;
    std::string first_run = log.substr(0, restart), second_run = log.substr(restart);
    // The guest goes on from where the snapshot held it: somewhere between the start of the save
    // and its end (QEMU saves at a quiet moment of the shared folder), well before where the
    // killed VM had got to.
    size_t snapshot = first_run.rfind("Creating new snapshot for VM.");
    ASSERT_NE(snapshot, std::string::npos) << first_run;
    size_t saved = first_run.find("Checkpoint completed.", snapshot);
    ASSERT_NE(saved, std::string::npos) << first_run;
    std::vector<int> before = counts_in(first_run.substr(0, snapshot)),
                     until_saved = counts_in(first_run.substr(0, saved)), killed_at = counts_in(first_run);
    ASSERT_FALSE(before.empty()) << "the snapshot was taken before the guest counted\n" << first_run;
    EXPECT_GE(killed_at.back(), until_saved.back() + 3) << "the guest counted no further\n" << first_run;
    std::vector<int> counts = counts_in(second_run);
    ASSERT_FALSE(counts.empty()) << second_run;
    EXPECT_GE(counts.front(), before.back() + 1) << log;
    EXPECT_LE(counts.front(), until_saved.back() + 2) << log;
    EXPECT_EQ(counts.back(), 80) << second_run;
    EXPECT_FALSE(contains(second_run, "agent: booted")) << second_run;
}

}  // namespace
