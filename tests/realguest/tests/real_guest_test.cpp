// Whole tasks with the reference guest: a Linux kernel and the guest agent, booted by the
// VBoxManage stand-in under QEMU. The guest reads its init data through the floppy driver, writes
// its files through the 9p shared folder, and counts in memory, so a task that continues from a
// snapshot shows it in the count. The image comes from the realguest stage of scripts/test.sh
// (guest/build.sh with GUEST_COUNT=80).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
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

// The seconds of a VBox.log line's "HH:MM:SS.uuuuuu" prefix.
double log_seconds(const std::string& line) {
    int h = 0, m = 0;
    double s = 0;
    return sscanf(line.c_str(), "%d:%d:%lf", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

class RealGuest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the realguest stage runs these (VMHARBOR_REAL_GUEST=1, after building the image):
        // each keeps a core busy for a minute and needs the guest booted in time.
        if (!getenv("VMHARBOR_REAL_GUEST")) GTEST_SKIP() << "run by scripts/test.sh realguest";
        ASSERT_EQ(access(kGuestImage.c_str(), R_OK), 0) << "no reference guest image at " << kGuestImage;
        task.reset(new TaskRun);
        task->write_guest(whole_file(kGuestImage));
        task->online_timeout = 60;
    }

    void write_job(int checkpoint_interval) {
        task->write_job(real_guest::job_of_the_reference_guest(checkpoint_interval) +
                        "<trickle_trigger_file>report.txt</trickle_trigger_file>\n");
    }

    // The VM's current log while the task runs.
    std::string vm_log(TaskRun& run) const { return run.slot_file(run.vm_name() + "/Logs/VBox.log"); }

    std::unique_ptr<TaskRun> task;
};

// One task through a whole life: the guest boots, reads the init data from the floppy, counts,
// is suspended (and stands still), is checkpointed, quits with the client; the restarted task
// continues the count from the snapshot and completes with status 0, its progress and trickle
// having reached the client.
TEST_F(RealGuest, TaskSuspendedCheckpointedRestartedCompletes) {
    write_job(25);  // the first checkpoint 25-34 s after the start: the guest has booted and counts
    task->settings = {"checkpoint_period=10", "restarts=1", "restart_max_delay=2"};
    task->actions = {"36:suspend", "40:resume", "44:quit"};
    // What vmharbor wrote into the floppy's host-to-guest area (up to the first zero byte), read
    // when the guest says it has read it.
    auto floppy_message = std::make_shared<std::string>();
    task->when("stderr.txt", "agent: init data: ", [floppy_message](TaskRun& run) {
        std::string image = run.slot_file("vm_floppy_0.img");
        *floppy_message = image.substr(0, std::min(image.find('\0'), static_cast<size_t>(14335)));
    });
    auto log_at_resume = std::make_shared<std::string>();
    task->when("zarvo_client_log.txt", "event action resume",
               [this, log_at_resume](TaskRun& run) { *log_at_resume = vm_log(run); });
    auto first_run_log = std::make_shared<std::string>();
    task->when("zarvo_client_log.txt", "event action quit",
               [this, first_run_log](TaskRun& run) { *first_run_log = vm_log(run); });

    EXPECT_EQ(task->run(420), 0);
    auto summary = task->summary();
    EXPECT_EQ(summary["exit_status"], "0");
    EXPECT_EQ(summary["runs"], "2");

    // The init data went through the floppy whole: the guest logs only its size.
    ASSERT_TRUE(contains(*floppy_message, "<app_init_data>")) << *floppy_message;
    EXPECT_TRUE(contains(*first_run_log, "agent: init data: " + std::to_string(floppy_message->size()) +
                                             " bytes from the floppy"))
        << *first_run_log;
    EXPECT_FALSE(contains(task->log(), "<app_init_data>")) << "the init data must not reach the logs";

    // Suspended, the guest counts no further: from a second after the last pause (the suspension)
    // until the resume, no count line.
    double paused_at = -1;
    for (const std::string& line : lines_of(*log_at_resume))
        if (contains(line, "Console: Machine state changed to 'Paused'")) paused_at = log_seconds(line);
    ASSERT_GE(paused_at, 0) << *log_at_resume;
    int counted_while_paused = 0;
    for (const std::string& line : lines_of(*log_at_resume)) {
        double at = log_seconds(line);
        if (at > paused_at + 1 && contains(line, "agent: count ")) ++counted_while_paused;
        if (at > paused_at && contains(line, "Console: Machine state changed to 'Running'")) break;
    }
    EXPECT_EQ(counted_while_paused, 0) << *log_at_resume;

    // The restart continued from the snapshot: no new boot, and the count went on from where the
    // snapshot held it. The snapshot was taken while the guest counted; a count line the guest
    // wrote just before may reach the log just after the snapshot's line.
    size_t snapshot_line = first_run_log->find("Snapshot: taking snapshot");
    ASSERT_NE(snapshot_line, std::string::npos) << *first_run_log;
    std::vector<int> before_snapshot = counts_in(first_run_log->substr(0, snapshot_line));
    ASSERT_FALSE(before_snapshot.empty()) << "the snapshot was taken before the guest counted\n"
                                          << *first_run_log;
    EXPECT_TRUE(contains(task->log(), "Restore from previously saved snapshot."));
    std::string second_run = task->slot_file("VBox.log");  // the last run's log, kept in the slot
    std::vector<int> counts = counts_in(second_run);
    ASSERT_FALSE(counts.empty()) << second_run;
    EXPECT_GE(counts.front(), before_snapshot.back() + 1) << second_run;
    EXPECT_LE(counts.front(), before_snapshot.back() + 2) << second_run;
    EXPECT_EQ(counts.back(), 80) << second_run;
    EXPECT_FALSE(contains(second_run, "agent: booted")) << second_run;

    // Progress and the trickle reached the client.
    EXPECT_GE(highest_fraction_done(task->client_records("status_reports")), 0.5);
    // Once, or twice when the snapshot was taken before the guest wrote it.
    EXPECT_GE(atoi(summary["trickles_kept"].c_str()), 1);
}

// QEMU killed under a running task, as the host's out-of-memory killer does: the machine is
// aborted, and the task exits temporarily with its VM registered and its disk image kept for the
// next run.
TEST_F(RealGuest, KilledVmIsATemporaryExitThatKeepsTheTask) {
    write_job(600);
    auto killed = std::make_shared<bool>(false);
    task->when("stderr.txt", "agent: count 2 of", [killed](TaskRun& run) {
        std::string pid_text = run.slot_file(run.vm_name() + "/qemu/qemu.pid");
        int pid = atoi(pid_text.c_str());
        *killed = pid > 0 && kill(pid, SIGKILL) == 0;
    });
    EXPECT_EQ(task->run(300), 0);
    EXPECT_TRUE(*killed);
    EXPECT_EQ(task->summary()["outcome"], "temporary_exit");
    EXPECT_EQ(task->slot_file("zarvo_temporary_exit"), "86400\nVM process ended unexpectedly.\n");
    std::string log = task->log();
    EXPECT_TRUE(contains(log, "new = 'aborted'")) << log;
    EXPECT_TRUE(contains(log, "NOTE: The VM's process ended unexpectedly while the VM was running")) << log;
    EXPECT_TRUE(contains(log, "(1 of 5)")) << log;
    EXPECT_FALSE(contains(log, "VM Premature Shutdown Detected.")) << log;
    for (const std::string& command : task->commands()) EXPECT_FALSE(contains(command, "unregistervm"));
    EXPECT_EQ(task->vboxmanage("showvminfo " + task->vm_name()), 0) << "the VM is no longer registered";
    EXPECT_TRUE(task->slot_has("vm_image.vdi"));
}

// An author's guest, built with the project's own files and work: a job without the floppy
// channel starts the work at once (no wait for init data that never comes), the work runs the
// project's program from /opt/project, and the status and message it sets reach the task.
TEST_F(RealGuest, AuthorsGuestWithoutFloppyReportsTheWorksFailure) {
    char pattern[] = "/tmp/vmharbor-authors-guest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    mkdir((dir + "/files").c_str(), 0755);
    {
        std::ofstream program(dir + "/files/my_program");
        program << "#!/bin/sh\necho \"part $1 of the project's program\"\n";
    }
    chmod((dir + "/files/my_program").c_str(), 0755);
    {
        std::ofstream work(dir + "/my_work.sh");
        work << "step=0\n"
                "work_step() {\n"
                "  log \"$(my_program $step)\"\n"
                "  step=$((step + 1))\n"
                "  WORK_FRACTION=0.5\n"
                "  WORK_STATUS=3\n"
                "  WORK_MESSAGE=\"the input was empty\"\n"
                "  [ \"$step\" -lt 2 ]\n"
                "}\n"
                "work_trickle() { :; }\n";
    }
    std::string build = "GUEST_WORK='" + dir + "/my_work.sh' GUEST_FILES='" + dir + "/files' '" +
                        VMHARBOR_SOURCE_DIR + "/guest/build.sh' '" + dir + "/out' >/dev/null";
    ASSERT_EQ(system(build.c_str()), 0) << build;
    task->write_guest(whole_file(dir + "/out/guest.iso"));
    task->write_job(
        "<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n"
        "<enable_shared_directory/>\n"
        "<completion_trigger_file>done.txt</completion_trigger_file>\n"
        "<fraction_done_filename>progress.txt</fraction_done_filename>\n");
    EXPECT_EQ(task->run(300), 1);
    EXPECT_EQ(task->slot_file("zarvo_finish_called").substr(0, 2), "1\n");
    std::string log = task->log();
    EXPECT_TRUE(contains(log, "agent: no floppy (the job has no enable_floppyio): no init data")) << log;
    EXPECT_FALSE(contains(log, "no init data on the floppy")) << log;
    EXPECT_TRUE(contains(log, "agent: part 1 of the project's program")) << log;
    EXPECT_TRUE(contains(log, "the input was empty")) << log;
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Without the shared folder the agent cannot reach the host: it says so and stops at once.
TEST_F(RealGuest, GuestWithoutTheSharedFolderSaysSoAndStops) {
    task->write_job(
        "<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n<enable_floppyio/>\n");
    EXPECT_EQ(task->run(300), 0);
    std::string log = task->log();
    EXPECT_TRUE(
        contains(log, "agent: cannot mount the shared folder 'shared': no file can reach the host; stopping"))
        << log;
    EXPECT_FALSE(contains(log, "agent: count ")) << log;
    EXPECT_TRUE(contains(log, "Virtual machine exited.")) << log;
}

}  // namespace
