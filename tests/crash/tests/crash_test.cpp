// Crash safety: vmharbor is killed with SIGKILL at random moments of a task
// that checkpoints every second, and restarted in the same slot each time.
// After every kill the checkpoint file must parse, its elapsed time must not
// go backwards and the stand-in's VirtualBox state must be usable and hold at
// most the task's one VM; in the end the task completes with the status its
// completion file gives.
//
// VMHARBOR_CRASH_KILLS (default 50) sets the number of kills and
// VMHARBOR_CRASH_SEED the random seed (printed, for replaying a failure).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <random>
#include <string>

#include "driver/vbox_checkpoint.h"
#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

int env_number(const char* name, int fallback) {
    const char* text = getenv(name);
    return text && *text ? atoi(text) : fallback;
}

// The task is the test's one child process named vmharbor.
pid_t task_pid() {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        FILE* f = fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "r");
        if (!f) continue;
        char buf[512] = {0};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        std::string stat(buf, n);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 2, "%*c %d", &parent) != 1) continue;
        if (parent == getpid() && stat.substr(open + 1, close - open - 1) == "vmharbor") {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

struct STAND_IN_ANSWER {
    int status = -1;
    std::string output;
};

STAND_IN_ANSWER ask_stand_in(const std::string& home, const std::string& arguments) {
    std::string command =
        "VBOX_USER_HOME='" + home + "' '" + VMHARBOR_BIN_DIR + "/sim/VBoxManage' -q " + arguments + " 2>&1";
    STAND_IN_ANSWER answer;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return answer;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) answer.output += buf;
    int status = pclose(pipe);
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return answer;
}

int count_lines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

class CrashTest : public TaskTest {
protected:
    // Reads the checkpoint with the product's own parser, in the slot.
    int parse_checkpoint(VBOX_CHECKPOINT& checkpoint) {
        char here[4096];
        if (!getcwd(here, sizeof here)) return -1;
        if (chdir(slot_dir.c_str()) != 0) return -1;
        int rc = checkpoint.parse();
        if (chdir(here) != 0) ADD_FAILURE() << "cannot return to " << here;
        return rc;
    }
};

TEST_F(CrashTest, SurvivesSigkillAtRandomMomentsAndCompletes) {
    const int kills = env_number("VMHARBOR_CRASH_KILLS", 50);
    const unsigned seed =
        static_cast<unsigned>(env_number("VMHARBOR_CRASH_SEED", static_cast<int>(time(nullptr))));
    printf("crash test: %d kills, VMHARBOR_CRASH_SEED=%u\n", kills, seed);
    SCOPED_TRACE("VMHARBOR_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Most kills fall into start-up, VM creation, restore and the first
    // checkpoints of a process; some let it run a few checkpoints further.
    std::uniform_real_distribution<double> moment(0.0, 8.0);

    become_client("<checkpoint_period>1</checkpoint_period>");
    write_job(
        "<os_name>Linux26</os_name>\n<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n"
        "<completion_trigger_file>done</completion_trigger_file>\n"
        "<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n");
    write_guest(ticking_guest(100000));

    double last_elapsed = 0;
    int checkpoints_seen = 0;
    int temporary_exits = 0;
    for (int kill_number = 1; kill_number <= kills;) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        start();
        const double wait = moment(random);
        pid_t pid = -1;
        bool ended_by_itself = false;
        for (double waited = 0; waited < wait || pid <= 0; waited += 0.02) {
            if (!running()) {
                ended_by_itself = true;
                break;
            }
            if (pid <= 0) pid = task_pid();
            usleep(20000);
            ASSERT_LT(waited, 30.0) << "vmharbor never showed up as a process";
        }
        if (ended_by_itself) {
            // After a crash the task may ask to be restarted later (a VirtualBox lock still
            // held, say); the client then starts it again. Anything else is a failure.
            ASSERT_EQ(wait_for_exit(30), 0) << log();
            ASSERT_TRUE(slot_has("zarvo_temporary_exit")) << log();
            unlink((slot_dir + "/zarvo_temporary_exit").c_str());  // the client's part
            ASSERT_LT(++temporary_exits, 10) << "the task keeps deferring itself:\n" << log();
        } else {
            ASSERT_EQ(kill(pid, SIGKILL), 0) << strerror(errno);
            ASSERT_EQ(wait_for_exit(30), 128 + SIGKILL);
            ++kill_number;
        }

        if (slot_has("vbox_checkpoint.xml")) {
            VBOX_CHECKPOINT checkpoint;
            ASSERT_EQ(parse_checkpoint(checkpoint), 0) << "after " << wait << " s:\n"
                                                       << slot_file("vbox_checkpoint.xml");
            ASSERT_GE(checkpoint.elapsed_time, last_elapsed) << "the elapsed time went backwards";
            if (checkpoint.elapsed_time > last_elapsed) ++checkpoints_seen;
            last_elapsed = checkpoint.elapsed_time;
        }
        STAND_IN_ANSWER vms = ask_stand_in(home_dir, "list vms");
        ASSERT_EQ(vms.status, 0) << vms.output;
        ASSERT_LE(count_lines(vms.output), 1) << "more than the task's one VM:\n" << vms.output;
        ASSERT_EQ(syntax_errors(), "");
    }
    printf(
        "crash test: %d kills, %d of them after a new checkpoint, %d temporary exits, elapsed time %.0f s\n",
        kills, checkpoints_seen, temporary_exits, last_elapsed);
    // The killed processes really checkpointed, and each record survived.
    EXPECT_GT(checkpoints_seen, 0);
    EXPECT_GT(last_elapsed, 0);

    // A last process resumes the task; the guest then reports it done.
    const size_t log_size = log().size();
    start();
    ASSERT_TRUE(wait_for_log("Checkpoint completed.", 60, log_size)) << log().substr(log_size);
    drop_shared_file("done", "0\n");
    EXPECT_EQ(wait_for_exit(120), 0) << log().substr(log_size);
    EXPECT_TRUE(slot_has("zarvo_finish_called"));
    EXPECT_FALSE(slot_has("zarvo_temporary_exit"));
    VBOX_CHECKPOINT final_checkpoint;
    if (slot_has("vbox_checkpoint.xml")) {
        ASSERT_EQ(parse_checkpoint(final_checkpoint), 0);
        EXPECT_GE(final_checkpoint.elapsed_time, last_elapsed);
    }
    EXPECT_EQ(syntax_errors(), "");
}

}  // namespace
