// Finds processes by an entry of their environment: a VirtualBox home, say, which every process
// a run started carries, whoever its parent is now.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/procs.h"

namespace {

// /proc's files report no size: read until the end, within a bound that keeps a hostile
// environment from costing memory.
std::string environment_of(const char* pid) {
    std::string text;
    int fd = open((std::string("/proc/") + pid + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < (1u << 20) && (n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

std::vector<int> processes_with_environment_entry(const std::string& entry) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* item = readdir(proc)) {
        int pid = atoi(item->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string environment = environment_of(item->d_name);
        for (size_t at = 0; at < environment.size();) {
            size_t end = environment.find('\0', at);
            if (end == std::string::npos) end = environment.size();
            if (environment.compare(at, end - at, entry) == 0) {
                found.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    closedir(proc);
    return found;
}
