#include "tests/support/home_processes.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/procs.h"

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

}  // namespace

std::vector<pid_t> processes_of_home(const std::string& home, const std::string& program) {
    std::vector<pid_t> found;
    for (int pid : processes_with_environment_entry("VBOX_USER_HOME=" + home)) {
        if (!program.empty()) {
            std::string command = read_proc_file(pid, "cmdline");
            if (command.substr(0, command.find('\0')) != program) continue;
        }
        if (!is_zombie(pid)) found.push_back(pid);
    }
    return found;
}

void end_processes_of_home(const std::string& home) {
    for (pid_t pid : processes_of_home(home)) {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
    }
}

}  // namespace test_support
