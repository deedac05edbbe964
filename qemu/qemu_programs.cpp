#include "qemu/qemu_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "qemu/qmp_client.h"

namespace qemu {

namespace {

const size_t kMostOutput = 1 << 20;

std::string read_bytes(const std::string& path, long long offset, size_t count) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    out.resize(count);
    ssize_t n = ::pread(fd, &out[0], count, offset);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ::close(fd);
    return out;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, double timeout, std::string& output) {
    output.clear();
    if (argv.empty()) return E_EXEC;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return E_EXEC;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return E_FORK;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    double deadline = qmp_clock() + timeout;
    bool timed_out = false;
    for (;;) {
        double left = deadline - qmp_clock();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char chunk[4096];
        ssize_t got = ::read(out[0], chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (output.size() < kMostOutput) output.append(chunk, static_cast<size_t>(got));
    }
    ::close(out[0]);
    // The output's end is not always the program's: one that closed it and runs on is held to
    // the same deadline.
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (timed_out) ::kill(-pid, SIGKILL), ::kill(pid, SIGKILL);
        pid_t got = ::waitpid(pid, &status, timed_out ? 0 : WNOHANG);
        if (got == pid) {
            reaped = true;
        } else if (got < 0 && errno != EINTR) {
            break;  // not ours to reap (ECHILD): its status is unknown
        } else if (got == 0) {
            if (qmp_clock() >= deadline)
                timed_out = true;
            else
                ::poll(nullptr, 0, 10);
        }
    }
    if (timed_out) return E_TIMEOUT;
    if (!reaped) return E_EXEC;
    if (WIFSIGNALED(status)) return E_KILL;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty()) return E_EXEC;
    return WIFEXITED(status) ? WEXITSTATUS(status) : E_EXEC;
}

std::string image_format(const std::string& path) {
    std::string head = read_bytes(path, 0, 512);
    if (head.empty()) return std::string();
    if (head.compare(0, 4, "QFI\xfb") == 0) return "qcow2";
    if (head.size() >= 68 && head.compare(64, 4, "\x7f\x10\xda\xbe") == 0) return "vdi";
    if (head.compare(0, 4, "KDMV") == 0) return "vmdk";
    return "raw";
}

bool parse_qemu_version(const std::string& text, int& major, int& minor, int& micro) {
    const char kMarker[] = "version ";
    size_t at = text.find(kMarker);
    if (at == std::string::npos) return false;
    int parts[3] = {0, 0, 0};
    int got =
        std::sscanf(text.c_str() + at + sizeof(kMarker) - 1, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    if (got < 2) return false;
    major = parts[0];
    minor = parts[1];
    micro = got == 3 ? parts[2] : 0;
    return true;
}

std::string find_program(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return std::string();
        start = colon + 1;
    }
}

}  // namespace qemu
