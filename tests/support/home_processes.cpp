#include "tests/support/home_processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test_support {

namespace {

std::string read_proc_file(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_zombie(pid_t pid) {
    std::string stat = read_proc_file(pid, "stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// True when one of the NUL-separated entries is exactly `entry`.
bool has_entry(const std::string& entries, const std::string& entry) {
    for (size_t at = 0; at < entries.size();) {
        size_t end = entries.find('\0', at);
        if (end == std::string::npos) end = entries.size();
        if (entries.compare(at, end - at, entry) == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::vector<pid_t> processes_of_home(const std::string& home, const std::string& program) {
    std::vector<pid_t> found;
    const std::string marker = "VBOX_USER_HOME=" + home;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        if (!has_entry(read_proc_file(pid, "environ"), marker)) continue;
        if (!program.empty()) {
            std::string command = read_proc_file(pid, "cmdline");
            if (command.substr(0, command.find('\0')) != program) continue;
        }
        if (is_zombie(pid)) continue;
        found.push_back(pid);
    }
    closedir(proc);
    return found;
}

void end_processes_of_home(const std::string& home) {
    for (pid_t pid : processes_of_home(home)) {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
    }
}

}  // namespace test_support
