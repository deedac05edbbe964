// Signalling the processes this program started, and their children.
#include "platform/procs.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

// Every thread of pid but its main thread, whose id is pid itself.
void renice_other_threads(int pid, int nice_value) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long tid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || tid <= 0 || tid == pid) continue;
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
    }
    closedir(dir);
}

}  // namespace

int set_process_tree_priority(int pid, int nice_value) {
    if (pid <= 0) return 0;
    int rc = setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_value);
    int saved = errno;
    renice_other_threads(pid, nice_value);
    std::vector<int> descendants;
    collect_descendants(pid, descendants);
    for (int descendant : descendants) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(descendant), nice_value);
        renice_other_threads(descendant, nice_value);
    }
    errno = saved;
    return rc;
}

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
