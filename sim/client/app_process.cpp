#include "sim/client/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/procs.h"

namespace {

// Names with a slash are taken relative to where the client started, not to the slot.
std::string program_path(const std::string& name) {
    if (name.find('/') == std::string::npos || name[0] == '/') return name;
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved)) return resolved;
    return name;
}

[[noreturn]] void exec_in_child(const std::vector<std::string>& command, const std::string& dir,
                                int report_fd) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    int failure = 0;
    if (chdir(dir.c_str()) != 0) {
        failure = errno;
    } else {
        std::vector<std::string> args = command;
        args[0] = program_path(args[0]);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        failure = errno;
    }
    ssize_t ignored = write(report_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

}  // namespace

pid_t start_application(const std::vector<std::string>& command, const std::string& dir, std::string& error) {
    // Resolve before fork: the child changes its directory first.
    std::vector<std::string> resolved = command;
    resolved[0] = program_path(resolved[0]);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        exec_in_child(resolved, dir, report[1]);
    }
    setpgid(pid, pid);  // also here, so the group exists before the parent signals it
    close(report[1]);
    int failure = 0;
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        error = "cannot start " + resolved[0] + ": " + strerror(failure);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

pid_t start_stand_in_process() {
    fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    for (;;) pause();
}

std::vector<int> client_descendants(pid_t spare) {
    std::vector<int> all, living;
    collect_descendants(getpid(), all);
    for (int pid : all) {
        if (pid != spare) living.push_back(pid);
    }
    return living;
}

std::string process_command(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string command = text.str();
    while (!command.empty() && command.back() == 0) command.pop_back();
    for (char& c : command) c = c == 0 ? ' ' : c;
    if (command.size() > 200) command.resize(200);
    return command.empty() ? "?" : command;
}

// Signal 0 only tests for existence, and EPERM still means that members exist. Group 0 must be
// kept out because kill would take it as the caller's own group.
bool group_alive(pid_t group) { return group > 0 && (kill(-group, 0) == 0 || errno == EPERM); }
