#include "platform/errors.h"
#include "platform/procs.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z' ...), or 0.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Polls until the process shows the state (or the wait is clearly over).
bool reaches_state(pid_t pid, bool stopped) {
    for (int i = 0; i < 500; ++i) {
        char s = process_state(pid);
        if ((s == 'T') == stopped) return true;
        usleep(10000);
    }
    return false;
}

double own_cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void burn_cpu(double seconds) {
    volatile unsigned long sink = 0;
    while (own_cpu_seconds() < seconds) {
        for (int i = 0; i < 100000; ++i) sink = sink + i;
    }
}

// SIGKILL for one test process; never for 0 or -1, which mean groups.
void end_process(pid_t pid) {
    if (pid > 0) kill(pid, SIGKILL);
}

// A child that sleeps until it is killed.
pid_t start_sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid;
}

// A pid that certainly belonged to a process that is gone now.
pid_t finished_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(WallTime, FollowsTheSystemClock) {
    double before = static_cast<double>(time(nullptr));
    double now = wall_time();
    double after = static_cast<double>(time(nullptr));
    // time() reads the kernel's coarse clock, which may lag the precise one by a tick
    // (a few milliseconds): just past a second's turn it can still name the second before.
    const double tick = 0.05;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after + 1 + tick);
}

TEST(ZarvoSleep, SleepsAboutTheRequestedTimeEvenWhenInterrupted) {
    // An interval timer like the runtime's cuts every sleep short.
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    struct sigaction previous;
    sigaction(SIGALRM, &action, &previous);
    struct itimerval every_50ms = {{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every_50ms, nullptr);

    double start = wall_time();
    zarvo_sleep(1.3);
    double slept = wall_time() - start;

    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(slept, 1.28) << "interrupted sleeps are made up for";
}

TEST(ZarvoSleep, NegativeOrZeroTimesReturnAtOnce) {
    double start = wall_time();
    zarvo_sleep(0);
    zarvo_sleep(-3.5);
    // A negative time turned into an unsigned microsecond count would sleep
    // for more than an hour.
    EXPECT_LT(wall_time() - start, 1.0);
}

TEST(ProcessProbes, ExistsAndKill) {
    EXPECT_TRUE(process_exists(getpid()));
    pid_t gone = finished_pid();
    EXPECT_FALSE(process_exists(gone));
    EXPECT_EQ(E_KILL, kill_process(gone));

    pid_t sleeper = start_sleeper();
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(process_exists(sleeper));
    EXPECT_EQ(0, kill_process(sleeper));
    int status = 0;
    ASSERT_EQ(sleeper, waitpid(sleeper, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A zombie still exists for kill(), but runs no more.
TEST(ProcessProbes, AZombieIsNotRunning) {
    EXPECT_TRUE(process_running(getpid()));
    pid_t sleeper = start_sleeper();
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(process_running(sleeper));
    ASSERT_EQ(0, kill_process(sleeper));
    siginfo_t info;
    // Waited for without reaping: it stays a zombie.
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(sleeper), &info, WEXITED | WNOWAIT));
    EXPECT_TRUE(process_exists(sleeper));
    EXPECT_FALSE(process_running(sleeper));
    ASSERT_EQ(sleeper, waitpid(sleeper, nullptr, 0));
    EXPECT_FALSE(process_running(sleeper));
    EXPECT_FALSE(process_running(finished_pid()));
}

TEST(ProcessProbes, ProcessOfAnotherUserExists) {
    // Run the probe as an unprivileged user against init, which belongs to
    // root: the probe is refused (EPERM) but the process is there.
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        if (kill(1, 0) == 0) _exit(2);  // nothing to prove: allowed to signal it
        _exit(process_exists(1) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "init can be signalled by this user";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(ProcessTable, SnapshotDescribesThisProcessAndItsChildren) {
    pid_t sleeper = start_sleeper();
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(reaches_state(sleeper, false));
    PROCESS_MAP map;
    EXPECT_EQ(0, procinfo_setup(map));
    end_process(sleeper);
    waitpid(sleeper, nullptr, 0);

    ASSERT_TRUE(map.count(getpid()));
    const PROCESS_INFO& self = map[getpid()];
    EXPECT_EQ(getpid(), self.id);
    EXPECT_EQ(getppid(), self.parent_id);
    EXPECT_TRUE(self.is_platform_process);
    EXPECT_GT(self.working_set_size, 0);
    EXPECT_GE(self.swap_size, self.working_set_size);
    EXPECT_GT(self.page_fault_count, 0);
    EXPECT_NE(self.children.end(), std::find(self.children.begin(), self.children.end(), sleeper));

    ASSERT_TRUE(map.count(sleeper));
    EXPECT_EQ(getpid(), map[sleeper].parent_id);
    EXPECT_FALSE(map[sleeper].is_platform_process);
    for (const auto& entry : map) EXPECT_EQ(entry.first, entry.second.id);
}

TEST(ProcessTable, NamesAndPriorityMarks) {
    struct {
        const char* name;
        int nice_value;
        bool listed;
        bool platform;
        bool low_priority;
    } cases[] = {
        {"ZarvoHelper", 0, true, true, false},
        {"idle_worker", 19, true, false, true},
        {"odd)name", 0, false, false, false},  // parsing stops at the first ')'
    };
    for (const auto& c : cases) {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, c.name);
            if (nice(c.nice_value) == -1 && c.nice_value) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            for (;;) pause();
        }
        char byte;
        ASSERT_EQ(1, read(ready[0], &byte, 1));
        close(ready[0]);
        close(ready[1]);
        PROCESS_MAP map;
        procinfo_setup(map);
        end_process(pid);
        waitpid(pid, nullptr, 0);

        ASSERT_EQ(c.listed, map.count(pid) == 1) << c.name;
        if (!c.listed) continue;
        EXPECT_STREQ(c.name, map[pid].command);
        EXPECT_EQ(c.platform, map[pid].is_platform_process) << c.name;
        EXPECT_EQ(c.low_priority, map[pid].is_low_priority) << c.name;
    }
}

TEST(ProcessTreeCpuSeconds, AddsUpTheWholeTree) {
    // child burns 0.4 s, then starts a grandchild that burns 0.4 s; both
    // then wait until killed. The pipe says when all burning is done.
    int done[2];
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        burn_cpu(0.4);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            burn_cpu(0.4);
            pid_t self = getpid();
            if (write(done[1], &self, sizeof(self)) < 0) _exit(1);
            for (;;) pause();
        }
        for (;;) pause();
    }
    close(done[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(grandchild)), read(done[0], &grandchild, sizeof(grandchild)));
    close(done[0]);
    ASSERT_GT(grandchild, 0);

    double tree = process_tree_cpu_seconds(child);
    double leaf = process_tree_cpu_seconds(grandchild);
    std::vector<int> descendants;
    collect_descendants(child, descendants);

    end_process(grandchild);
    end_process(child);
    waitpid(child, nullptr, 0);

    // /proc counts in 1/100 s; allow a few ticks of rounding per process.
    EXPECT_GE(tree, 0.75);
    EXPECT_GE(leaf, 0.37);
    EXPECT_LT(leaf, tree - 0.3) << "the leaf alone has no descendants";
    EXPECT_EQ(std::vector<int>{grandchild}, descendants);
}

// The tree's total as a whole-table snapshot gives it.
double snapshot_tree_seconds(int pid) {
    PROCESS_MAP map;
    procinfo_setup(map);
    double total = 0;
    std::vector<int> pending = {pid};
    while (!pending.empty()) {
        auto found = map.find(pending.back());
        pending.pop_back();
        if (found == map.end()) continue;
        total += found->second.user_time + found->second.kernel_time;
        pending.insert(pending.end(), found->second.children.begin(), found->second.children.end());
    }
    return total;
}

void* fork_burner_and_report(void* pipe_fd) {
    pid_t burner = fork();
    if (burner == 0) {
        burn_cpu(0.3);
        pid_t self = getpid();
        if (write(*static_cast<int*>(pipe_fd), &self, sizeof(self)) < 0) _exit(1);
        for (;;) pause();
    }
    return nullptr;
}

TEST(ProcessTreeCpuSeconds, ChildrenStartedByAnyThreadCountAsTheSnapshotCountsThem) {
    // child's second thread starts a process that burns 0.3 s; the child
    // itself burns 0.2 s; then everything waits until killed.
    int done[2];
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        burn_cpu(0.2);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, fork_burner_and_report, &done[1]) != 0) _exit(1);
        pthread_join(thread, nullptr);
        for (;;) pause();
    }
    close(done[1]);
    pid_t burner = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(burner)), read(done[0], &burner, sizeof(burner)));
    close(done[0]);

    double tree = process_tree_cpu_seconds(child);
    double snapshot = snapshot_tree_seconds(child);

    end_process(burner);
    end_process(child);
    waitpid(child, nullptr, 0);

    EXPECT_GE(tree, 0.45);
    EXPECT_DOUBLE_EQ(snapshot, tree);
}

TEST(ProcessTreeCpuSeconds, UnknownProcessIsZero) {
    EXPECT_EQ(0.0, process_tree_cpu_seconds(finished_pid()));
    std::vector<int> descendants{1, 2};
    collect_descendants(finished_pid(), descendants);
    EXPECT_TRUE(descendants.empty());
}

TEST(Descendants, SuspendAndResumeReachGrandchildren) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            for (;;) pause();
        }
        if (write(ready[1], &grandchild, sizeof(grandchild)) < 0) _exit(1);
        for (;;) pause();
    }
    pid_t grandchild = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(grandchild)), read(ready[0], &grandchild, sizeof(grandchild)));
    close(ready[0]);
    close(ready[1]);
    ASSERT_GT(grandchild, 0);

    suspend_or_resume_descendants(false);
    EXPECT_TRUE(reaches_state(child, true));
    EXPECT_TRUE(reaches_state(grandchild, true));
    suspend_or_resume_descendants(true);
    EXPECT_TRUE(reaches_state(child, false));
    EXPECT_TRUE(reaches_state(grandchild, false));

    end_process(grandchild);
    end_process(child);
    waitpid(child, nullptr, 0);
}

TEST(Descendants, KillingOneChildWaitsForItToEnd) {
    pid_t child = start_sleeper();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(reaches_state(child, false));
    kill_descendants(child);
    // The wait has reaped it: it is no child of ours any more.
    EXPECT_EQ(-1, waitpid(child, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST(Descendants, KillingAllSignalsEveryDescendant) {
    pid_t first = start_sleeper();
    pid_t second = start_sleeper();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(reaches_state(first, false));
    ASSERT_TRUE(reaches_state(second, false));
    kill_descendants(0);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
}

TEST(Descendants, ChildThatIgnoresTheRequestGetsItsDescendantsStopped) {
    // The child ignores SIGTERM and keeps a grandchild; after ten seconds of
    // waiting every descendant is asked again, and the grandchild goes.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_IGN);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            signal(SIGTERM, SIG_DFL);
            for (;;) pause();
        }
        if (write(ready[1], &grandchild, sizeof(grandchild)) < 0) _exit(1);
        int status = 0;
        waitpid(grandchild, &status, 0);
        // Tell the parent how the grandchild ended, through the exit status.
        _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
    }
    pid_t grandchild = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(grandchild)), read(ready[0], &grandchild, sizeof(grandchild)));
    close(ready[0]);
    close(ready[1]);
    ASSERT_GT(grandchild, 0);

    double start = wall_time();
    kill_descendants(child);
    EXPECT_GE(wall_time() - start, 9.0) << "waited the ten rounds";
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "grandchild ended by SIGTERM";
}

}  // namespace
