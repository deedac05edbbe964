// The runtime in real child processes: start-up against a real segment with the test playing
// the client, standalone start-ups, the lock file, and the ways a process ends.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include "platform/files.h"
#include "platform/procs.h"
#include "runtime/runtime_state.h"
#include "runtime/tests/runtime_test_support.h"

using namespace runtime_test;

namespace {

// What this program's main does first.
int start_like_main() {
    int rc = zarvo_init_diagnostics(DIAG_DEFAULTS);
    if (rc) return rc;
    RUNTIME_OPTIONS options = {};
    options.owns_slot = 1;
    options.watch_heartbeat = 1;
    options.obey_process_control = 1;
    return zarvo_start_runtime(options);
}

// Waits in the child for something the client does; a client that never does it fails the test.
void child_wait_for(const std::function<bool()>& done, const char* what) {
    child_check(wait_until(done, 30), what);
}

std::string client_wait_receive(SHM_CHANNEL& channel) {
    if (!wait_until([&] { return slot_full(channel); }, 30)) return "TIMEOUT";
    return client_receive(channel);
}

std::string client_pid_element() { return "<client_pid>" + std::to_string(getpid()) + "</client_pid>\n"; }

}  // namespace

class RealSegment : public ::testing::TestWithParam<SEGMENT_KIND> {};

TEST_P(RealSegment, ClientAndApplicationTalkThroughEveryChannel) {
    SCRATCH_SLOT slot;
    CLIENT_SEGMENT segment(GetParam(), slot);
    ASSERT_TRUE(segment.ok());
    slot.write("init_data.xml", init_data_xml(segment.key(), client_pid_element()));
    CLIENT_SHM& shm = segment.shm();

    pid_t app = start_child(slot.path(), [] {
        child_check(start_like_main() == 0, "start-up");
        child_check(!zarvo_standalone(), "connected");
        child_wait_for([] { return zarvo_client_status.suspended == 1; }, "suspend");
        child_check(zarvo_send_status_ex(5, 4, 0.5, 321, 0, 0) == 0, "status placed");
        child_wait_for([] { return zarvo_client_status.quit_request == 1; }, "quit");
        zarvo_set_web_graphics_address("http://localhost:5000");
        zarvo_send_trickle_up("cpu_time", "<cpu_time>5</cpu_time>");
        zarvo_upload_file("out_1");
        child_wait_for([] { return zarvo_query_upload_status("out_1") == 0; }, "upload status");
        zarvo_request_temporary_exit(300, "quit requested", false);
    });

    ASSERT_TRUE(wait_until([&] { return slot.has("zarvo_lockfile"); }));
    EXPECT_TRUE(client_send(shm.client_requests, "<suspend/>"));
    EXPECT_EQ(
        "<current_cpu_time>5.000000e+00</current_cpu_time>\n"
        "<checkpoint_cpu_time>4.000000e+00</checkpoint_cpu_time>\n"
        "<fraction_done>5.000000e-01</fraction_done>\n"
        "<other_pid>321</other_pid>\n",
        client_wait_receive(shm.status_reports));
    EXPECT_TRUE(wait_until([&] { return !slot_full(shm.client_requests); }));
    EXPECT_TRUE(client_send(shm.client_requests, "<resume/><quit/>"));
    EXPECT_EQ("<web_graphics_url>http://localhost:5000</web_graphics_url>",
              client_wait_receive(shm.address_notices));

    // Both notices, in one message or (if the timer ran between the two calls) two, trickle first.
    std::string notices = client_wait_receive(shm.trickle_up);
    if (notices == "<have_new_trickle_up/>\n") notices += client_wait_receive(shm.trickle_up);
    EXPECT_EQ("<have_new_trickle_up/>\n<have_new_upload_file/>\n", notices);
    EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>5</cpu_time>", slot.read("trickle_up.xml"));
    EXPECT_TRUE(slot.has("zarvo_ufr_out_1"));
    slot.write("zarvo_ufs_out_1", "<status>0</status>\n");
    EXPECT_TRUE(client_send(shm.trickle_down, "<upload_file_status/>"));

    EXPECT_EQ("exit 0", wait_child(app));
    EXPECT_EQ("300\nquit requested\n", slot.read("zarvo_temporary_exit"));
    EXPECT_FALSE(slot.has("zarvo_lockfile")) << "the exit releases and removes the lock file";
    EXPECT_FALSE(slot.has("zarvo_finish_called"));
    std::string log = slot.read("stderr.txt");
    EXPECT_FALSE(contains(log, "standalone")) << log;
}

INSTANTIATE_TEST_SUITE_P(BothForms, RealSegment,
                         ::testing::Values(SEGMENT_KIND::SYSTEM_V, SEGMENT_KIND::MAPPED_FILE),
                         [](const ::testing::TestParamInfo<SEGMENT_KIND>& info) {
                             return std::string(kind_name(info.param));
                         });

TEST(RuntimeStartUp, WithoutInitDataTheRunIsStandalone) {
    {
        SCRATCH_SLOT slot;
        std::string end = run_child(slot.path(), [] {
            child_check(start_like_main() == 0, "start-up succeeds");
            child_check(zarvo_standalone(), "standalone");
            child_check(!runtime_state.options.watch_heartbeat, "no heartbeat watch when standalone");
            // A standalone run never declares its client dead.
            zarvo_sleep(0.5);
            child_check(zarvo_client_status.no_heartbeat == 0, "client not dead");
            child_check(zarvo_send_status(1, 1, 0.5) == 0, "status succeeds");
        });
        EXPECT_EQ("exit 0", end);
        std::string log = slot.read("stderr.txt");
        EXPECT_TRUE(has_runtime_line(log, "Can't open init data file - running in standalone mode")) << log;
    }
}

// The client wrote init data, so it started the task; a message segment that cannot be attached
// (none named, a System V key that names none, a mapped file that is missing) is no reason to
// run without it.
TEST(RuntimeStartUp, ClientSegmentThatCannotBeAttachedEndsWithATemporaryExit) {
    const struct {
        const char* init_data;
        const char* line;
    } cases[] = {
        {"<app_init_data>\n</app_init_data>\n", "Can't set up shared mem: -144; not running standalone"},
        {"<app_init_data>\n<shm_key>1936287828</shm_key>\n</app_init_data>\n",
         "Can't set up shared mem: -144; not running standalone"},
        {"<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n",
         "Can't set up shared mem: -144; not running standalone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.init_data);
        SCRATCH_SLOT slot;
        slot.write("init_data.xml", c.init_data);
        std::string end = run_child(slot.path(), [] {
            start_like_main();
            child_check(false, "start-up went on");
        });
        EXPECT_EQ("exit 0", end);
        EXPECT_EQ("600\nShared memory with the client could not be set up.\n",
                  slot.read("zarvo_temporary_exit"));
        EXPECT_FALSE(slot.has("zarvo_lockfile"));
        std::string log = slot.read("stderr.txt");
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_FALSE(contains(log, "standalone mode")) << log;
    }
}

// The client wrote the file, so it started the task: a file it cannot read is no reason
// to run standalone, unwatched and with a window.
TEST(RuntimeStartUp, InitDataThatCannotBeReadEndsWithATemporaryExit) {
    for (const char* init_data : {"<no_init_data/>\n", "<app_init_data>\n<slot>2</slot>\n", ""}) {
        SCOPED_TRACE(init_data);
        SCRATCH_SLOT slot;
        slot.write("init_data.xml", init_data);
        std::string end = run_child(slot.path(), [] {
            start_like_main();
            child_check(false, "start-up went on");
        });
        EXPECT_EQ("exit 0", end);
        EXPECT_EQ("600\nInit data file could not be read.\n", slot.read("zarvo_temporary_exit"));
        EXPECT_FALSE(slot.has("zarvo_lockfile"));
        std::string log = slot.read("stderr.txt");
        EXPECT_TRUE(
            has_runtime_line(log,
                             "Init data file is there but cannot be read (-112); not running standalone, "
                             "the task will be restarted later."))
            << log;
        EXPECT_FALSE(contains(log, "standalone mode")) << log;
    }
}

TEST(RuntimeStartUp, LockFileDescriptorIsNotInheritedByChildPrograms) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  start_like_main();
                  int fd = runtime_slot_lock().fd;
                  child_check(runtime_slot_lock().locked, "lock taken");
                  child_check((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, "close-on-exec");
              }));
}

namespace {

// The SigBlk mask of one thread of this process, from /proc.
unsigned long long blocked_signals(const std::string& task) {
    std::string status = read_text_file("/proc/self/task/" + task + "/status");
    size_t at = status.find("SigBlk:");
    return at == std::string::npos ? ~0ull : strtoull(status.c_str() + at + 7, nullptr, 16);
}

}  // namespace

TEST(RuntimeStartUp, AlarmEveryTenthOfASecondLandsOnTheWorkerOnly) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  start_like_main();
                  struct itimerval timer;
                  child_check(getitimer(ITIMER_REAL, &timer) == 0, "getitimer");
                  child_check(timer.it_interval.tv_sec == 0 && timer.it_interval.tv_usec == 100000,
                              "interval of 0.1 s");
                  const unsigned long long alarm_bit = 1ull << (SIGALRM - 1);
                  std::string worker = std::to_string(getpid());
                  child_check(!(blocked_signals(worker) & alarm_bit), "worker takes SIGALRM");
                  bool timer_thread_seen = false;
                  DIR_READER tasks("/proc/self/task");
                  std::string task;
                  while (tasks.next(task)) {
                      if (task == worker) continue;
                      timer_thread_seen = true;
                      child_wait_for([&] { return (blocked_signals(task) & alarm_bit) != 0; },
                                     "timer thread blocks SIGALRM");
                  }
                  child_check(timer_thread_seen, "a timer thread runs");
              }));
}

namespace {

// Another process of the same task holding the slot's lock.
class HELD_LOCK {
public:
    explicit HELD_LOCK(const std::string& path) {
        fd_ = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0664);
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &request) == 0;
    }
    ~HELD_LOCK() { release(); }
    bool held() const { return held_; }
    // As when the holder ends: the kernel drops the lock, the file stays.
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace

TEST(RuntimeStartUp, HeldLockEndsInATemporaryExitAfterOneRetry) {
    SCRATCH_SLOT slot;
    HELD_LOCK other(slot.file("zarvo_lockfile"));
    ASSERT_TRUE(other.held());
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  lock_retry_wait_seconds = 0.2;  // 35 s in production
                  start_like_main();
                  child_check(false, "start-up must not go on while the lock is held");
              }));
    EXPECT_EQ("600\nWaiting to acquire lock\n", slot.read("zarvo_temporary_exit"));
    std::string log = slot.read("stderr.txt");
    EXPECT_TRUE(contains(log, "): Can't acquire lockfile (-154) - waiting 35s\n")) << log;
    EXPECT_TRUE(contains(log, "): Can't acquire lockfile (-154) - exiting\n")) << log;
    EXPECT_TRUE(slot.has("zarvo_lockfile")) << "the other process's lock file is left alone";
}

TEST(RuntimeStartUp, LockFreedDuringTheWaitLetsStartUpGoOn) {
    SCRATCH_SLOT slot;
    HELD_LOCK other(slot.file("zarvo_lockfile"));
    ASSERT_TRUE(other.held());
    pid_t app = start_child(slot.path(), [] {
        lock_retry_wait_seconds = 3;
        child_check(start_like_main() == 0, "start-up");
        child_check(runtime_slot_lock().locked, "lock taken on the retry");
    });
    EXPECT_TRUE(wait_until([&] { return contains(slot.read("stderr.txt"), "waiting 35s"); }));
    other.release();
    EXPECT_EQ("exit 0", wait_child(app));
    EXPECT_FALSE(slot.has("zarvo_temporary_exit"));
}

TEST(RuntimeExit, FinishWritesItsFileAndExitsWithTheStatus) {
    const struct {
        int status;
        const char* message;
        bool notice;
        bool owns_slot;
        const char* file;  // null: no file
    } cases[] = {
        {0, nullptr, false, true, "0\n"},
        {1, "guest reported failure", false, true, "1\nguest reported failure\n\n"},
        {194, "aborted", true, true, "194\naborted\nnotice\n"},
        // A guest's message keeps its line ends; the file keeps its three lines.
        {1, "done\nsee the log\n", true, true, "1\ndone see the log\nnotice\n"},
        {5, "ignored", true, false, nullptr},
    };
    std::vector<std::unique_ptr<SCRATCH_SLOT>> slots;
    std::vector<pid_t> apps;
    for (const auto& c : cases) {  // two seconds each, so all at once
        slots.emplace_back(new SCRATCH_SLOT);
        apps.push_back(start_child(slots.back()->path(), [&c] {
            zarvo_init_diagnostics(DIAG_DEFAULTS);
            RUNTIME_OPTIONS options = {};
            options.owns_slot = c.owns_slot;
            zarvo_start_runtime(options);
            zarvo_finish_with_message(c.status, c.message, c.notice);
        }));
    }
    for (size_t i = 0; i < apps.size(); ++i) {
        const auto& c = cases[i];
        const SCRATCH_SLOT& slot = *slots[i];
        EXPECT_EQ("exit " + std::to_string(c.status), wait_child(apps[i]));
        EXPECT_EQ(c.file ? c.file : "<missing>", slot.read("zarvo_finish_called")) << c.status;
        std::string log = slot.read("stderr.txt");
        EXPECT_TRUE(contains(log, "): called zarvo_finish(" + std::to_string(c.status) + ")\n")) << log;
        EXPECT_FALSE(slot.has("zarvo_lockfile"));
        EXPECT_FALSE(slot.has("zarvo_temporary_exit"));
    }
}

TEST(RuntimeExit, TemporaryExitWritesDelayReasonAndNotice) {
    const struct {
        int delay;
        const char* reason;
        bool notice;
        const char* file;
    } cases[] = {
        {86400, nullptr, false, "86400\n"},
        {86400, nullptr, true, "86400\n"},
        {600, "VM not ready", false, "600\nVM not ready\n"},
        {600, "upgrade VirtualBox", true, "600\nupgrade VirtualBox\nnotice\n"},
        {600, "back soon\n", true, "600\nback soon\nnotice\n"},
    };
    for (const auto& c : cases) {
        SCRATCH_SLOT slot;
        EXPECT_EQ("exit 0", run_child(slot.path(), [&c] {
                      start_like_main();
                      zarvo_request_temporary_exit(c.delay, c.reason, c.notice);
                  }));
        EXPECT_EQ(c.file, slot.read("zarvo_temporary_exit"));
        EXPECT_FALSE(slot.has("zarvo_lockfile"));
        EXPECT_FALSE(slot.has("zarvo_finish_called"));
        EXPECT_FALSE(contains(slot.read("stderr.txt"), "called zarvo_finish"));
    }
}

TEST(RuntimeExit, TemporaryExitThatCannotWriteItsFileReturns) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  mkdir("zarvo_temporary_exit", 0700);
                  child_check(zarvo_request_temporary_exit(60, "x", false) == -108, "-108");
              }));
}

TEST(RuntimeExit, RuntimeActingItselfEndsOnQuitAndAbort) {
#if defined(__SANITIZE_THREAD__)
    // This path ends the process with exit() from inside the SIGALRM handler, which the thread
    // checker rightly calls signal-unsafe. This program never takes it (act_on_requests is off).
    GTEST_SKIP() << "exit from the alarm handler is not signal-safe by design";
#endif
    const struct {
        const char* request;
        const char* end;
    } cases[] = {{"<quit/>", "exit 0"}, {"<abort/>", "exit 194"}};
    for (const auto& c : cases) {
        SCRATCH_SLOT slot;
        CLIENT_SEGMENT segment(SEGMENT_KIND::MAPPED_FILE, slot);
        ASSERT_TRUE(segment.ok());
        slot.write("init_data.xml", init_data_xml(-1, client_pid_element()));
        pid_t app = start_child(slot.path(), [] {
            zarvo_start_runtime_defaults();
            for (;;) zarvo_sleep(1);  // the runtime ends the process from the alarm handler
        });
        ASSERT_TRUE(wait_until([&] { return slot.has("zarvo_lockfile"); }));
        client_send(segment.shm().client_requests, c.request);
        EXPECT_EQ(c.end, wait_child(app, 30)) << c.request;
        EXPECT_FALSE(slot.has("zarvo_lockfile")) << c.request;
    }
}

static double own_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

TEST(RuntimeStatus, AlarmHandlerSamplesTheProcessCpuTime) {
    SCRATCH_SLOT slot;
    slot.write("init_data.xml", "<app_init_data>\n<wu_cpu_time>1000</wu_cpu_time>\n</app_init_data>\n");
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  start_like_main();
                  // Spins until this process has used 0.4 s of CPU time: a fixed wall time gives
                  // less on a loaded machine. The wall-time bound only ends a spin that cannot get there.
                  double give_up = wall_time() + 120;
                  volatile double sink = 0;
                  while (own_cpu_seconds() < 0.4 && wall_time() < give_up) sink = sink + 1;
                  zarvo_sleep(0.3);  // a few more alarms after the work
                  zarvo_checkpoint_done();
                  double cpu = 0;
                  zarvo_get_cpu_time(cpu);
                  child_check(cpu > 1000.2 && cpu < 1010, "cpu time of this run plus earlier runs");
              }));
}

TEST(RuntimeExit, ManagedDescendantsAreEndedWithTheTask) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 3", run_child(slot.path(), [] {
                  pid_t helper = fork();
                  if (helper == 0) {
                      signal(SIGTERM, [](int) {
                          int fd = open("helper_terminated", O_CREAT | O_WRONLY, 0600);
                          if (fd >= 0) close(fd);
                          _exit(0);
                      });
                      close(open("helper_ready", O_CREAT | O_WRONLY, 0600));
                      for (;;) pause();
                  }
                  child_wait_for([] { return file_exists("helper_ready"); }, "helper ready");
                  zarvo_init_diagnostics(DIAG_DEFAULTS);
                  RUNTIME_OPTIONS options = {};
                  options.manage_descendants = 1;
                  zarvo_start_runtime(options);
                  zarvo_exit(3);
              }));
    EXPECT_TRUE(wait_until([&] { return slot.has("helper_terminated"); }));
}
