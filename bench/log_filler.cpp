#include "bench/log_filler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

bool grow_log_to(const std::string& path, long long size) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    static long line_number = 0;
    std::string chunk;
    bool ok = true;
    for (long long have = file_size(path); ok && have >= 0 && have < size; have = file_size(path)) {
        chunk.clear();
        while (chunk.size() < (1u << 20) && have + static_cast<long long>(chunk.size()) < size) {
            char line[128];
            ++line_number;
            snprintf(
                line, sizeof(line),
                "00:%02ld:%02ld.%06ld PGM: filler line %09ld, handy-notes pool 0x%08lx grown by 4096 bytes\n",
                (line_number / 60000) % 60, (line_number / 1000) % 60, line_number % 1000000, line_number,
                line_number * 4096);
            chunk += line;
        }
        ok = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    }
    close(fd);
    return ok;
}

std::string find_vm_log(const std::string& slot) {
    DIR* dir = opendir(slot.c_str());
    if (!dir) return "";
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string candidate = slot + "/" + entry->d_name + "/Logs/VBox.log";
        if (access(candidate.c_str(), F_OK) == 0) {
            found = candidate;
            break;
        }
    }
    closedir(dir);
    return found;
}
