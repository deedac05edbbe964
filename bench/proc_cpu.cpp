/*
 * Fills a PROCESS_COST for one pid from the text files the kernel keeps under /proc.
 * read_process_cost runs read_stat first, and a failure there ends the work with valid still false
 * and the other figures at 0. The thread and memory readers come after it and give 0 when their
 * file or directory cannot be opened, which leaves valid true. Nothing is kept between calls, so
 * the cost of an interval is the difference of two readings.
 */
#include "bench/proc_cpu.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes the first line, at most size - 1 bytes of it. False when the file cannot be opened, as
// when the process or thread has ended, or when it is empty.
bool read_line(const std::string& path, char* buffer, size_t size) {
    FILE* file = fopen(path.c_str(), "re");
    if (!file) return false;
    bool ok = fgets(buffer, static_cast<int>(size), file) != nullptr;
    fclose(file);
    return ok;
}

// Fields 14-17 (utime, stime, cutime, cstime) follow the command, which may
// itself hold blanks and parentheses: count from the last ')'.
bool read_stat(pid_t pid, PROCESS_COST& cost) {
    char line[2048];
    if (!read_line("/proc/" + std::to_string(pid) + "/stat", line, sizeof(line))) return false;
    const char* after_command = strrchr(line, ')');
    if (!after_command) return false;
    unsigned long utime = 0, stime = 0;
    long cutime = 0, cstime = 0;
    // After ')': state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14) ...
    if (sscanf(after_command + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld", &utime,
               &stime, &cutime, &cstime) != 4) {
        return false;
    }
    // The times are counted in clock ticks: at 100 ticks a second, a utime of 250 becomes 2.5
    // seconds.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    cost.user_seconds = utime / tick;
    cost.system_seconds = stime / tick;
    cost.children_seconds = (cutime + cstime) / tick;
    return true;
}

double threads_on_cpu_seconds(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return 0;
    double total = 0;
    while (dirent* entry = readdir(tasks)) {
        // Thread directories are named by number; this passes over "." and "..".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char line[256];
        // A thread may end between readdir and this open; it is then left out of the sum.
        if (!read_line(dir + "/" + entry->d_name + "/schedstat", line, sizeof(line))) continue;
        // The first number of schedstat is the time on the CPU in nanoseconds; strtoull stops at
        // the blank after it.
        total += strtoull(line, nullptr, 10) / 1e9;
    }
    closedir(tasks);
    return total;
}

long peak_rss_kb(pid_t pid) {
    FILE* file = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (!file) return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof(line), file)) {
        // atol skips the blanks after the colon and stops before the unit "kB".
        if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
    }
    fclose(file);
    return kb;
}

}  // namespace

PROCESS_COST read_process_cost(pid_t pid) {
    PROCESS_COST cost;
    if (!read_stat(pid, cost)) return cost;
    cost.on_cpu_seconds = threads_on_cpu_seconds(pid);
    cost.peak_rss_kb = peak_rss_kb(pid);
    cost.valid = true;
    return cost;
}
