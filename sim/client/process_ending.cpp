// Reaping and ending processes. The client is a child subreaper, so every process the
// application started (also one that detached itself) is a descendant the end can find.

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>

#include "sim/client/app_process.h"
#include "sim/client/client_session.h"

namespace {

void pause_briefly() {
    struct timespec span = {0, 50 * 1000 * 1000};
    nanosleep(&span, nullptr);
}

void signal_each(const std::vector<int>& pids, int sig) {
    for (int pid : pids) kill(pid, sig);
}

}  // namespace

void CLIENT_SESSION::reap_children() {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        if (pid == app_pid_ && app_running_) {
            record_app_exit(status);
        } else if (pid == stand_in_pid_) {
            log_.event("client_pid_gone pid=" + std::to_string(pid));
            stand_in_pid_ = -1;
        }
    }
}

// Ends the application's group and every other descendant: `first_signal`, then SIGKILL after
// the grace time. Returns how many processes there were.
int CLIENT_SESSION::end_processes(int first_signal) {
    reap_children();
    std::vector<int> found = client_descendants(stand_in_pid_);
    bool group = app_running_ || group_alive(app_pid_);
    if (found.empty() && !group) return 0;
    // SIGCONT after the signal, so a stopped process wakes up to it.
    if (group) {
        kill(-app_pid_, first_signal);
        kill(-app_pid_, SIGCONT);
    }
    signal_each(found, first_signal);
    signal_each(found, SIGCONT);

    double deadline = log_.seconds() + settings_.kill_grace;
    while (log_.seconds() < deadline) {
        reap_children();
        if (client_descendants(stand_in_pid_).empty() && !group_alive(app_pid_))
            return static_cast<int>(found.size());
        pause_briefly();
    }
    for (int round = 0; round < 100; ++round) {
        std::vector<int> left = client_descendants(stand_in_pid_);
        if (left.empty() && !group_alive(app_pid_)) break;
        if (round == 0) {
            for (int pid : left)
                log_.event("killed pid=" + std::to_string(pid) +
                           " command=" + escape_log_text(process_command(pid)));
        }
        if (app_pid_ > 0) kill(-app_pid_, SIGKILL);
        signal_each(left, SIGKILL);
        pause_briefly();
        reap_children();
    }
    return static_cast<int>(found.size());
}

void CLIENT_SESSION::end_leftovers() {
    reap_children();
    std::vector<int> left = client_descendants(stand_in_pid_);
    if (left.empty()) return;
    for (int pid : left) {
        log_.event("leftover pid=" + std::to_string(pid) +
                   " command=" + escape_log_text(process_command(pid)));
    }
    summary_.leftover_processes += static_cast<int>(left.size());
    end_processes(SIGTERM);
}
