#include "sim/hypervisor/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hypervisor/files.h"

namespace sim {

unsigned long long process_start_time(int pid) {
    if (pid <= 0) return 0;
    std::string text;
    if (!read_whole_file("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    const char* p = text.c_str() + close + 2;
    char state = *p;
    if (state == 'Z' || state == 'X') return 0;
    // Field 3 is the state; the start time is field 22.
    int field = 3;
    while (*p && field < 22) {
        if (*p == ' ') ++field;
        ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

bool process_alive(int pid, unsigned long long start) {
    unsigned long long now = process_start_time(pid);
    return now != 0 && (start == 0 || now == start);
}

static char process_run_state(int pid) {
    std::string text;
    if (!read_whole_file("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool stop_and_wait(int pid, double timeout) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
    double deadline = monotonic_seconds() + timeout;
    for (;;) {
        char state = process_run_state(pid);
        if (state == 'T' || state == 't') return true;
        if (state == 0 || state == 'Z' || monotonic_seconds() > deadline) return false;
        sleep_seconds(0.0005);
    }
}

bool kill_and_wait(int pid, unsigned long long start, double timeout) {
    if (!process_alive(pid, start)) return true;
    ::kill(pid, SIGKILL);
    double deadline = monotonic_seconds() + timeout;
    while (process_alive(pid, start)) {
        if (monotonic_seconds() > deadline) return false;
        sleep_seconds(0.002);
    }
    return true;
}

static void close_inherited_descriptors() {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
    }
    // Collect first: closing while reading /proc/self/fd would disturb the listing.
    int fds[1024];
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir) {
        int own = ::dirfd(dir);
        while (struct dirent* e = ::readdir(dir)) {
            int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != own && count < 1024) fds[count++] = fd;
        }
        ::closedir(dir);
        for (int i = 0; i < count; ++i) ::close(fds[i]);
    } else {
        for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    }
}

int spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            int value = grandchild;
            ssize_t ignored = ::write(report[1], &value, sizeof(value));
            (void)ignored;  // the parent sees -1 when nothing arrives
            ::_exit(0);
        }
        // Dispositions the caller ignored would survive exec: the VM process starts clean.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        close_inherited_descriptors();
        if (::chdir("/") != 0) {
            // stays in the old directory; nothing depends on it
        }
        for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(report[1]);
    int pid = -1;
    ssize_t n;
    do {
        n = ::read(report[0], &pid, sizeof(pid));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(pid))) pid = -1;
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

}  // namespace sim
