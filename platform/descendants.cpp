// Signalling the processes this program started, and their children.
#include "platform/procs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int EXIT_WAIT_ROUNDS = 10;

void signal_all(const std::vector<int>& pids, int signal_number) {
    // A process that ended meanwhile needs no signal; errors are of no use.
    for (int pid : pids) kill(pid, signal_number);
}

// True while one of the listed processes is a child of ours that still
// runs or has only just ended.
bool some_child_left(const std::vector<int>& pids) {
    bool left = false;
    for (int pid : pids) {
        int status;
        if (waitpid(pid, &status, WNOHANG) >= 0) left = true;
    }
    return left;
}

}  // namespace

void suspend_or_resume_descendants(bool resume) {
    std::vector<int> descendants;
    collect_descendants(getpid(), descendants);
    signal_all(descendants, resume ? SIGCONT : SIGSTOP);
}

void kill_descendants(int child) {
    std::vector<int> descendants;
    collect_descendants(getpid(), descendants);
    if (child == 0) {
        signal_all(descendants, SIGTERM);
        return;
    }
    kill(child, SIGTERM);
    for (int round = 0; round < EXIT_WAIT_ROUNDS; ++round) {
        if (!some_child_left(descendants)) return;
        zarvo_sleep(1);
    }
    // Someone outlived the polite request: ask everyone, including
    // processes started meanwhile.
    signal_all(descendants, SIGTERM);
    collect_descendants(getpid(), descendants);
    signal_all(descendants, SIGTERM);
}
