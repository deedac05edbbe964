// The monitoring loop and the launch's online wait against a fake controller
// and a fake clock: which way out a pass takes when several are there at once,
// and the long timers (the online wait, the byte counters, the status
// reports, the checkpoints), each in milliseconds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/launch.h"
#include "driver/monitor.h"
#include "driver/monitor_exits.h"
#include "driver/outcome.h"
#include "driver/task.h"
#include "driver/task_exit.h"
#include "driver/tests/fake_vm.h"
#include "tests/support/slot_dir.h"
#include "platform/tests/fake_clock.h"
#include "runtime/client_status.h"
#include "runtime/runtime_state.h"
#include "xml/app_init_data.h"

namespace {

using STEPS = std::vector<END_STEP>;

STEPS kinds(const OUTCOME& out) {
    STEPS steps;
    for (const STEP& step : out.steps) steps.push_back(step.kind);
    return steps;
}

class MonitorTest : public SlotDirTest {
protected:
    void SetUp() override {
        SlotDirTest::SetUp();
        ASSERT_EQ(mkdir("shared", 0755), 0);
        vm.clock = &clock;
        vm.enable_shared_directory = true;
        vm.completion_trigger_file = "done";
        vm.temporary_exit_trigger_file = "later";
        vm.vm_name = vm.vm_base_name = "zarvo_fake";
        set_client(0);
        // The test is the client: statuses land in a segment of its own, and it says when the
        // client's checkpoint period is up (the runtime's own record, runtime/runtime_state.h).
        memset(static_cast<void*>(&shm), 0, sizeof(shm));
        runtime_state.standalone = false;
        runtime_state.shm = &shm;
        runtime_state.checkpoint_due = false;
        write_init_data_file(APP_INIT_DATA());
        task.reset(new TASK(vm, init_data, COMMAND_LINE(), 0));
    }

    void TearDown() override {
        runtime_state.shm = nullptr;
        runtime_state.checkpoint_due = false;
        set_client(0);
        SlotDirTest::TearDown();
    }

    static void set_client(int value) {
        CLIENT_STATUS& client = zarvo_client_status;
        client.quit_request = value;
        client.abort_request = value;
        client.no_heartbeat = value;
        client.suspended = value;
        client.network_suspended = value;
        client.reread_app_info = value;
    }

    // The init data the first pass (and every reread) takes its preferences from.
    static void write_init_data_file(const APP_INIT_DATA& data) {
        FILE* f = fopen("init_data.xml", "w");
        ASSERT_NE(f, nullptr);
        write_init_data(f, data);
        fclose(f);
    }

    // Runs passes until one ends the task or `passes` have gone on; `after_pass` runs after
    // each pass that goes on, with its number.
    OUTCOME run_passes(int passes, const std::function<void(int)>& after_pass = nullptr) {
        zarvo_client_status.reread_app_info = 1;  // as run_monitoring_loop starts
        for (int pass = 1; pass <= passes; ++pass) {
            OUTCOME out = monitoring_pass(*task, loop);
            if (!out.goes_on()) return out;
            if (after_pass) after_pass(pass);
        }
        return go_on();
    }

    // The client reads the status channel; the last status it read.
    std::string take_status() {
        if (shm.status_reports.full.load()) {
            last_status = shm.status_reports.text;
            shm.status_reports.full.store(0);
        }
        return last_status;
    }

    FAKE_CLOCK clock;
    FAKE_VM vm;
    APP_INIT_DATA init_data;
    std::unique_ptr<TASK> task;
    LOOP_STATE loop;
    CLIENT_SHM shm;
    std::string last_status;
};

// ---- which way out wins ---------------------------------------------------------------------

struct WAY_OUT_ROW {
    const char* name;
    // what the pass finds
    bool quit, lost_client, abort;
    const char* completion;      // contents of shared/done; null: none
    const char* temporary_exit;  // contents of shared/later; null: none
    bool stops, crashed;
    const char* vm_log;
    bool savestate = false;
    double job_duration = 0;
    // what it decides
    OUTCOME::KIND kind = OUTCOME::GO_ON;
    int status_or_delay = 0;
    const char* reason = nullptr;  // temporary exit: the reason given; finish: the message shown
    STEPS steps = {};
    bool status_of_vm_process = false;
    bool stuck = false;  // crashed with its process alive: in guru meditation
};

const char* const NONE = nullptr;

const WAY_OUT_ROW WAY_OUT_ROWS[] = {
    {"QuitWinsOverEverything",
     true,
     false,
     true,
     "1\n",
     "600\n",
     true,
     false,
     "EXIT_OUT_OF_MEMORY",
     false,
     0,
     OUTCOME::TEMPORARY_EXIT,
     86400,
     NONE,
     {END_STEP::NORMAL_PRIORITY, END_STEP::POWER_OFF}},
    {"LostClientIsAQuit",
     false,
     true,
     true,
     NONE,
     NONE,
     true,
     false,
     "",
     false,
     0,
     OUTCOME::TEMPORARY_EXIT,
     86400,
     NONE,
     {END_STEP::NORMAL_PRIORITY, END_STEP::POWER_OFF}},
    {"QuitSavesTheStateWhenTheJobSaysSo",
     true,
     false,
     false,
     NONE,
     NONE,
     false,
     false,
     "",
     true,
     0,
     OUTCOME::TEMPORARY_EXIT,
     86400,
     NONE,
     {END_STEP::NORMAL_PRIORITY, END_STEP::SAVE_STATE}},
    {"AbortWinsOverTheGuestsFilesAndAStoppedVm",
     false,
     false,
     true,
     "1\n",
     "600\n",
     true,
     false,
     "",
     false,
     0,
     OUTCOME::FINISH,
     194,
     NONE,
     {END_STEP::NORMAL_PRIORITY, END_STEP::TEAR_DOWN, END_STEP::REPORT_FULL_LOGS}},
    {"CompletionWinsOverATemporaryExitAndAStoppedVm",
     false,
     false,
     false,
     "7\n1\nAll done",
     "600\n",
     true,
     false,
     "EXIT_OUT_OF_MEMORY",
     false,
     0,
     OUTCOME::FINISH,
     1,
     "All done",
     {END_STEP::NORMAL_PRIORITY, END_STEP::REPORT_CPU_TIME, END_STEP::TEAR_DOWN, END_STEP::SEND_LAST_TRICKLES,
      END_STEP::SEND_LAST_UPLOADS}},
    {"TemporaryExitFileWinsOverAStoppedVm",
     false,
     false,
     false,
     NONE,
     "600\n1\nBack soon",
     true,
     true,
     "",
     false,
     0,
     OUTCOME::TEMPORARY_EXIT,
     600,
     "Back soon",
     {END_STEP::NORMAL_PRIORITY, END_STEP::CHECKPOINT, END_STEP::POWER_OFF}},
    {"VmThatShutItselfDownHasDoneItsWork",
     false,
     false,
     false,
     NONE,
     NONE,
     true,
     false,
     "",
     false,
     0,
     OUTCOME::FINISH,
     0,
     NONE,
     {END_STEP::TEAR_DOWN, END_STEP::LOG_LINE, END_STEP::REPORT_LOGS}},
    {"VmThatStoppedBeforeItsDurationEndedPrematurely",
     false,
     false,
     false,
     NONE,
     NONE,
     true,
     false,
     "",
     false,
     5000,
     OUTCOME::FINISH,
     194,
     NONE,
     {END_STEP::TEAR_DOWN, END_STEP::LOG_LINE, END_STEP::REPORT_FULL_LOGS},
     true},
    {"VmInGuruMeditationEndedPrematurely",
     false,
     false,
     false,
     NONE,
     NONE,
     true,
     true,
     "",
     false,
     0,
     OUTCOME::FINISH,
     194,
     NONE,
     {END_STEP::TEAR_DOWN, END_STEP::LOG_LINE, END_STEP::REPORT_FULL_LOGS},
     true,
     true},
    // Killed or crashed under the guest: the VM and every file of the task stay for the next run.
    {"VmWhoseProcessDiedIsRestartedLater",
     false,
     false,
     false,
     NONE,
     NONE,
     true,
     true,
     "",
     false,
     5000,
     OUTCOME::TEMPORARY_EXIT,
     86400,
     "VM process ended unexpectedly.",
     {END_STEP::REPORT_FULL_LOGS}},
    {"StoppedVmOutOfHostMemoryIsTemporaryBeforeTheGuestsOwn",
     false,
     false,
     false,
     NONE,
     NONE,
     true,
     true,
     "VERR_NO_MEMORY\nEXIT_OUT_OF_MEMORY",
     false,
     0,
     OUTCOME::TEMPORARY_EXIT,
     86400,
     "VM Hypervisor was unable to allocate enough memory.",
     {END_STEP::NORMAL_PRIORITY, END_STEP::POWER_OFF}},
    {"StoppedVmWhoseGuestRanOutOfMemory",
     false,
     false,
     false,
     NONE,
     NONE,
     true,
     true,
     "EXIT_OUT_OF_MEMORY",
     false,
     0,
     OUTCOME::FINISH,
     205,
     NONE,
     {END_STEP::NORMAL_PRIORITY, END_STEP::REPORT_FULL_LOGS, END_STEP::POWER_OFF}},
    {"RunningGuestOutOfMemory",
     false,
     false,
     false,
     NONE,
     NONE,
     false,
     false,
     "EXIT_OUT_OF_MEMORY",
     false,
     0,
     OUTCOME::FINISH,
     205,
     NONE,
     {END_STEP::NORMAL_PRIORITY, END_STEP::REPORT_FULL_LOGS, END_STEP::POWER_OFF}},
    {"NothingGoesOn", false, false, false, NONE, NONE, false, false, "VERR_NO_MEMORY", false, 0},
};

void PrintTo(const WAY_OUT_ROW& row, std::ostream* out) { *out << row.name; }

class WayOutTest : public MonitorTest, public ::testing::WithParamInterface<WAY_OUT_ROW> {};

// The pass only decides: nothing is done to the VM (beyond its poll) until the outcome is
// carried out, so the steps are all there is to what happens to it.
TEST_P(WayOutTest, OnePassTakesTheWayOutThatWins) {
    const WAY_OUT_ROW& row = GetParam();
    zarvo_client_status.quit_request = row.quit;
    zarvo_client_status.no_heartbeat = row.lost_client;
    zarvo_client_status.abort_request = row.abort;
    if (row.completion) write_file("shared/done", row.completion);
    if (row.temporary_exit) write_file("shared/later", row.temporary_exit);
    vm.enable_vm_savestate_usage = row.savestate;
    vm.job_duration = row.job_duration;
    vm.vm_log = vm.vm_log_tail = row.vm_log;
    vm.on_poll = [&row](FAKE_VM& fake) {
        fake.online = !row.stops;
        fake.crashed = row.crashed;
        fake.stuck = row.stuck;
    };

    testing::internal::CaptureStderr();
    OUTCOME out = run_passes(1);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out.kind, row.kind) << log;
    EXPECT_EQ(kinds(out), row.steps);
    if (row.kind == OUTCOME::GO_ON) {
        EXPECT_EQ(vm.count("set_cpu_throttle"), 1) << "the first pass applies the preferences";
        EXPECT_GE(clock.sleeps.size(), 1u) << "and sleeps out its second";
        return;
    }
    EXPECT_EQ(vm.calls, std::vector<std::string>{"poll_state"});
    EXPECT_EQ(out.status_of_vm_process, row.status_of_vm_process);
    if (row.kind == OUTCOME::FINISH) {
        EXPECT_EQ(out.status, row.status_or_delay);
        EXPECT_EQ(out.notice, row.reason != nullptr);
        if (row.reason) {
            EXPECT_EQ(out.message, row.reason);
        }
    } else {
        EXPECT_EQ(out.delay, row.status_or_delay);
        EXPECT_EQ(out.has_reason, row.reason != nullptr);
        if (row.reason) {
            EXPECT_EQ(out.reason, row.reason);
        }
    }
    // The guest's temporary-exit file goes as soon as it is read, so a restart does not stop on it.
    if (row.temporary_exit && out.delay == 600) {
        EXPECT_FALSE(exists("shared/later"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WayOutTest, ::testing::ValuesIn(WAY_OUT_ROWS),
                         [](const ::testing::TestParamInfo<WAY_OUT_ROW>& info) { return info.param.name; });

// The ways out of a pass's own work: a VM whose session another program holds, a checkpoint
// the VM refuses, and the job's time limit.
TEST_F(MonitorTest, APassEndsOnAVmItCannotSteerAndOnTheTimeLimit) {
    const char* const UNMANAGEABLE = "VM job unmanageable, restarting later.";
    testing::internal::CaptureStderr();

    zarvo_client_status.suspended = 1;
    vm.pause_result = static_cast<int>(0x80bb0007u);  // session locked
    OUTCOME out = run_passes(1);
    EXPECT_EQ(out.kind, OUTCOME::TEMPORARY_EXIT);
    EXPECT_EQ(out.reason, UNMANAGEABLE);
    EXPECT_EQ(kinds(out), STEPS{END_STEP::POWER_OFF});

    zarvo_client_status.suspended = 0;
    vm.vm_suspended = true;
    vm.resume_result = static_cast<int>(0x80bb0007u);
    out = run_passes(1);
    EXPECT_EQ(out.reason, UNMANAGEABLE);

    vm.vm_suspended = false;
    vm.snapshot_result = -1;
    vm.minimum_checkpoint_interval = 0;
    runtime_state.checkpoint_due = true;
    out = run_passes(1);
    EXPECT_EQ(out.reason, UNMANAGEABLE);
    EXPECT_EQ(vm.count("take_snapshot"), 1);

    runtime_state.checkpoint_due = false;
    vm.job_duration = 100;
    task->run.elapsed_time = 99.5;
    vm.enable_lumo_dataformat = true;
    out = run_passes(3);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.kind, OUTCOME::FINISH) << log;
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(kinds(out),
              (STEPS{END_STEP::REPORT_CPU_TIME, END_STEP::TEAR_DOWN, END_STEP::WRITE_LUMO_OUTPUT}));
    EXPECT_GT(task->run.elapsed_time, 100);
    EXPECT_LT(task->run.elapsed_time, 101.5) << "the pass after the one that passed the limit";
}

// A VM process that dies under the guest is counted in the slot: each death up to the fifth in a
// row is a temporary exit, the fifth ends the task as a VM that stopped too early, and a
// checkpoint between two deaths starts the count afresh. The log tells how the process ended,
// where the controller knows, and where the next run goes on from.
TEST_F(MonitorTest, AVmProcessThatKeepsDyingIsGivenUpOnlyWithoutACheckpointBetween) {
    const char* const COUNT_FILE = "vbox_vm_process_deaths.txt";
    vm.on_poll = [](FAKE_VM& fake) {
        fake.online = false;
        fake.crashed = true;
    };
    struct DEATH {
        int wait_status;
        const char* how;
    };
    const DEATH deaths[] = {{-1, "while the VM was running; how it ended is not known. (1 of 5)"},
                            {SIGKILL, "while the VM was running (killed by signal 9). (2 of 5)"},
                            {1 << 8, "while the VM was running (it exited with status 1). (3 of 5)"}};
    for (const DEATH& death : deaths) {
        vm.vm_process_wait_status = death.wait_status;
        testing::internal::CaptureStderr();
        OUTCOME out = run_passes(1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.kind, OUTCOME::TEMPORARY_EXIT) << log;
        EXPECT_NE(log.find(std::string("NOTE: The VM's process ended unexpectedly ") + death.how),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("restarted later, from its start (it has no checkpoint yet)."), std::string::npos)
            << log;
    }
    EXPECT_EQ(read_file(COUNT_FILE), "3\n");

    vm.on_poll = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(take_checkpoint(*task), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists(COUNT_FILE)) << "a checkpoint starts the count afresh";

    vm.on_poll = [](FAKE_VM& fake) {
        fake.online = false;
        fake.crashed = true;
    };
    task->run.checkpoint.cpu_time = 12;
    for (int death = 1; death <= 4; ++death) {
        testing::internal::CaptureStderr();
        OUTCOME out = run_passes(1);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(out.kind, OUTCOME::TEMPORARY_EXIT) << log;
        EXPECT_NE(log.find("(" + std::to_string(death) + " of 5)"), std::string::npos) << log;
        EXPECT_NE(log.find("restarted later, from its last checkpoint."), std::string::npos) << log;
    }
    testing::internal::CaptureStderr();
    OUTCOME out = run_passes(1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.kind, OUTCOME::FINISH) << log;
    EXPECT_EQ(out.status, 194);
    EXPECT_TRUE(out.status_of_vm_process);
    EXPECT_EQ(kinds(out), (STEPS{END_STEP::TEAR_DOWN, END_STEP::LOG_LINE, END_STEP::REPORT_FULL_LOGS}));
    EXPECT_NE(log.find("(5 of 5)"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: The VM's process ended unexpectedly in 5 runs in a row, with no checkpoint "
                       "between them; this task is given up."),
              std::string::npos)
        << log;
    EXPECT_FALSE(exists(COUNT_FILE)) << "a task given up leaves no count behind";
}

// Carrying out takes the steps in order and then ends the process: the temporary exit's
// request file holds the delay, the reason and the notice.
TEST_F(MonitorTest, CarryingOutTakesTheStepsInOrderThenEnds) {
    OUTCOME out = temporary_exit(600, "Back soon", true);
    out.then(END_STEP::NORMAL_PRIORITY).then_log(END_STEP::LOG_LINE, "first line").then(END_STEP::POWER_OFF);
    out.then_pause(30).then(END_STEP::RECORD_CHECKPOINT);
    EXPECT_EXIT(
        {
            vm.on_poll = nullptr;
            carry_out(*task, out);
        },
        ::testing::ExitedWithCode(0), "first line");
    EXPECT_EQ(read_file("zarvo_temporary_exit"), "600\nBack soon\nnotice\n");
    EXPECT_TRUE(exists("vbox_checkpoint.xml"));

    // An outcome that goes on does nothing.
    carry_out(*task, go_on());
    EXPECT_TRUE(vm.calls.empty());
}

// ---- the long timers ------------------------------------------------------------------------

struct ONLINE_ROW {
    const char* name;
    double online_after;  // seconds after the start; negative: never
    bool process_ends;    // the VM's process is gone from the start
    OUTCOME::KIND kind;
    double waited_at_least, waited_at_most;
    const char* note;  // the log's note on a temporary exit
};

const ONLINE_ROW ONLINE_ROWS[] = {
    {"NeverOnlineGivesUpAfter300Seconds", -1, false, OUTCOME::TEMPORARY_EXIT, 300, 302,
     "NOTE: VM failed to enter an online state within the timeout period."},
    {"OnlineJustInTimeGoesOn", 299, false, OUTCOME::GO_ON, 299, 300, nullptr},
    {"GoneProcessEndsTheWaitAtOnce", -1, true, OUTCOME::TEMPORARY_EXIT, 0, 1,
     "NOTE: VM stopped before it ever came online."},
};

void PrintTo(const ONLINE_ROW& row, std::ostream* out) { *out << row.name; }

class OnlineWaitTest : public MonitorTest, public ::testing::WithParamInterface<ONLINE_ROW> {};

TEST_P(OnlineWaitTest, WaitsThe300SecondsOnTheClock) {
    const ONLINE_ROW& row = GetParam();
    vm.online = false;
    if (row.process_ends) {
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        vm.vm_process_id = child;
    } else {
        vm.vm_process_id = getpid();  // a VM process that runs
    }
    const double start = clock.now();
    vm.on_poll = [&](FAKE_VM& fake) {
        fake.online = row.online_after >= 0 && clock.now() - start >= row.online_after;
    };

    testing::internal::CaptureStderr();
    OUTCOME out = launch_vm(*task);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out.kind, row.kind) << log;
    EXPECT_GE(clock.now() - start, row.waited_at_least);
    EXPECT_LE(clock.now() - start, row.waited_at_most);
    if (row.kind == OUTCOME::TEMPORARY_EXIT) {
        EXPECT_EQ(out.delay, 86400);
        EXPECT_EQ(out.reason, "VM Hypervisor failed to enter an online state in a timely fashion.");
        EXPECT_NE(log.find(row.note), std::string::npos) << log;
        EXPECT_EQ(kinds(out),
                  (STEPS{END_STEP::NORMAL_PRIORITY, END_STEP::POWER_OFF, END_STEP::REPORT_FULL_LOGS}));
        EXPECT_EQ(vm.online, !row.process_ends) << "a VM whose process runs is powered off all the same";
    }
    if (row.kind == OUTCOME::GO_ON) {
        EXPECT_TRUE(exists("vbox_checkpoint.xml")) << "the first checkpoint";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OnlineWaitTest, ::testing::ValuesIn(ONLINE_ROWS),
                         [](const ::testing::TestParamInfo<ONLINE_ROW>& info) { return info.param.name; });

// The network byte counters are read every 600 passes, and the new totals reach the client
// in a status of their own.
TEST_F(MonitorTest, ByteCountersAreReadEvery600PassesAndReachTheClient) {
    APP_INIT_DATA limited;
    limited.global_prefs.daily_xfer_limit_mb = 100;
    write_init_data_file(limited);
    vm.enable_network = true;
    vm.bytes_received = 1048576;
    vm.bytes_sent = 4096;
    std::vector<int> read_at;
    std::string status_after_first_read;
    testing::internal::CaptureStderr();
    OUTCOME out = run_passes(1800, [&](int pass) {
        if (vm.count("query_bytes_received") > static_cast<int>(read_at.size())) read_at.push_back(pass);
        std::string status = take_status();
        if (!read_at.empty() && status_after_first_read.empty() &&
            status.find("<bytes_received>") != std::string::npos) {
            status_after_first_read = status;
        }
        if (pass == 1000) vm.bytes_received = 2097152;
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.goes_on());
    EXPECT_EQ(read_at, (std::vector<int>{600, 1200, 1800}));
    EXPECT_EQ(vm.count("query_bytes_sent"), 3);
    EXPECT_NE(status_after_first_read.find("<bytes_received>1048576.000000</bytes_received>"),
              std::string::npos)
        << status_after_first_read;
    EXPECT_NE(status_after_first_read.find("<bytes_sent>4096.000000</bytes_sent>"), std::string::npos);
    EXPECT_DOUBLE_EQ(task->run.bytes_received, 2097152);

    // Without a daily limit (or a network) they are never read.
    vm.calls.clear();
    write_init_data_file(APP_INIT_DATA());
    testing::internal::CaptureStderr();
    run_passes(600);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vm.count("query_bytes_received"), 0);
}

// Each pass counts its second of elapsed time; the status block is logged every 6000 of them.
TEST_F(MonitorTest, StatusReportEvery6000ElapsedSeconds) {
    vm.on_poll = [&](FAKE_VM&) { clock.advance(0.25); };  // a quarter of each second is work
    testing::internal::CaptureStderr();
    OUTCOME out = run_passes(12001);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.goes_on());
    std::vector<double> reported;
    const std::string key = "Status Report: Elapsed Time: '";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        reported.push_back(atof(log.c_str() + at + key.size()));
    }
    ASSERT_EQ(reported.size(), 2u) << log.substr(0, 2000);
    EXPECT_NEAR(reported[0], 6000, 1);
    EXPECT_NEAR(reported[1], 12000, 1);
    EXPECT_EQ(vm.count("report_hypervisor_status"), 2);
    EXPECT_NEAR(task->run.elapsed_time, 12001, 0.01) << "every pass counts its full second";
}

// With the client's checkpoint period due at every pass, a checkpoint still waits for the job's
// minimum interval, and the first one of a process for the random offset too.
TEST_F(MonitorTest, CheckpointsKeepTheMinimumIntervalAndTheFirstWaitsForTheOffset) {
    vm.minimum_checkpoint_interval = 600;
    task->checkpoint_offset = 120;
    std::vector<double> taken_at;
    testing::internal::CaptureStderr();
    OUTCOME out = run_passes(2000, [&](int) {
        runtime_state.checkpoint_due = true;
        if (vm.count("take_snapshot") > static_cast<int>(taken_at.size()))
            taken_at.push_back(task->run.elapsed_time);
    });
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.goes_on());
    ASSERT_EQ(taken_at.size(), 3u);
    // Taken in the pass that begins at 720 s of elapsed time, then at 1320 s and 1920 s.
    EXPECT_EQ(taken_at, (std::vector<double>{721, 1321, 1921}));
    EXPECT_DOUBLE_EQ(task->run.last_checkpoint_elapsed_time, task->run.checkpoint.elapsed_time);
}

}  // namespace
