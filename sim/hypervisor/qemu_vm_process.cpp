// The VM process of a machine under QEMU: starts QEMU as its child (which dies with it), writes
// the guest's serial console into VBox.log as guest lines and QEMU's own messages as "QEMU:"
// lines, holds a CPU execution cap below 100 by stopping and continuing QEMU in slices, and
// ends when QEMU ends. QEMU ending of a signal leaves the VM process ending without a word,
// so the machine is found aborted, as after a crash.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/hypervisor/files.h"
#include "sim/hypervisor/qemu_machine.h"
#include "sim/hypervisor/token.h"

namespace sim {

namespace {

struct QemuPlan {
    std::string dir;
    std::vector<std::string> args;
};

bool read_plan(const std::string& home, const std::string& uuid, QemuPlan& plan) {
    std::string text;
    if (!read_whole_file(home + "/sim-vm-" + uuid + ".qemu", text)) return false;
    size_t pos = 0;
    std::vector<std::string> t;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        if (split_tokens(text.substr(pos, eol - pos), t) && t.size() == 2) {
            if (t[0] == "dir")
                plan.dir = t[1];
            else if (t[0] == "arg")
                plan.args.push_back(t[1]);
        }
        pos = eol + 1;
    }
    return !plan.dir.empty() && !plan.args.empty();
}

int start_qemu(const QemuPlan& plan, int console_fd, int messages_fd) {
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // QEMU goes when the VM process goes, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(console_fd, 1);
    ::dup2(messages_fd, 2);
    if (::chdir(plan.dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    for (auto& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Lines from a pipe, as they come; a line not ended yet waits for the rest.
struct LineReader {
    int fd = -1;
    std::string pending;
    template <typename F>
    bool drain(F each_line) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            if (!pending.empty()) each_line(pending);
            pending.clear();
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            each_line(line);
        }
        return true;
    }
};

std::string printable(std::string line) {
    std::string out;
    for (unsigned char c : line)
        if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
    return out;
}

}  // namespace

bool run_qemu_vm(const std::string& home, const LaunchPlan& launch,
                 const std::function<void(const std::string&)>& log) {
    QemuPlan plan;
    if (!read_plan(home, launch.uuid, plan)) {
        log("QEMU: no start plan");
        return false;
    }
    int console[2], messages[2];
    if (::pipe2(console, O_CLOEXEC) != 0 || ::pipe2(messages, O_CLOEXEC) != 0) return false;
    ::unlink((plan.dir + "/qmp.sock").c_str());
    pid_t qemu = start_qemu(plan, console[1], messages[1]);
    ::close(console[1]);
    ::close(messages[1]);
    if (qemu < 0) return false;
    replace_file(plan.dir + "/qemu.pid", std::to_string(qemu) + "\n");
    log("QEMU: started as process " + std::to_string(qemu));
    LineReader lines[2];
    lines[0].fd = console[0];
    lines[1].fd = messages[0];
    bool ready = false, open[2] = {true, true};
    RuntimeReport report;
    report.position = launch.position;
    double slice_start = monotonic_seconds(), last_home_check = slice_start;
    bool held = false;  // stopped by the cap for the rest of a slice
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Ready once QEMU listens on its control socket: VBoxManage may command it from then on.
        if (!ready && path_exists(plan.dir + "/qmp.sock")) {
            ready = true;
            report.ready = true;
            write_report(home, launch.uuid, report);
        }
        int cap = read_cap(home, launch.uuid);
        pollfd p[2] = {{open[0] ? lines[0].fd : -1, POLLIN, 0}, {open[1] ? lines[1].fd : -1, POLLIN, 0}};
        int n = ::poll(p, 2, cap < 100 ? 10 : 100);
        for (int i = 0; n > 0 && i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            open[i] = lines[i].drain([&](const std::string& line) {
                std::string text = printable(line);
                if (i == 0)
                    log(launch.guest_prefix + text);
                else if (!text.empty())
                    log("QEMU: " + text);
            });
        }
        // A cap below 100: QEMU runs cap% of every 100 ms.
        double now = monotonic_seconds();
        double phase = now - slice_start;
        if (phase >= 0.1) {
            slice_start = now;
            phase = 0;
        }
        bool hold = cap < 100 && phase >= 0.1 * cap / 100.0;
        if (hold != held) {
            ::kill(qemu, hold ? SIGSTOP : SIGCONT);
            held = hold;
        }
        // A removed home means the test that owned this VM is gone.
        if (now - last_home_check > 1) {
            last_home_check = now;
            if (!is_directory(home)) {
                ::kill(qemu, SIGKILL);
            }
        }
        pid_t w = ::waitpid(qemu, &status, WNOHANG);
        if (w == qemu) ended = true;
    }
    for (int i = 0; i < 2; ++i) {
        while (open[i] && lines[i].drain([&](const std::string& line) {
            std::string text = printable(line);
            if (i == 0)
                log(launch.guest_prefix + text);
            else if (!text.empty())
                log("QEMU: " + text);
        })) {
        }
        ::close(lines[i].fd);
    }
    ::unlink((plan.dir + "/qemu.pid").c_str());
    if (WIFSIGNALED(status)) {
        log("QEMU: ended by signal " + std::to_string(WTERMSIG(status)));
        // The VM process dies as its machine did: the machine is found aborted.
        ::signal(SIGKILL, SIG_DFL);
        ::raise(SIGKILL);
    }
    if (!ready) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sim
