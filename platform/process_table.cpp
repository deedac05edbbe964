// A snapshot of the process table from /proc, and CPU time of a process tree.
#include "platform/procs.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

constexpr int STAT_FIELDS = 39;
constexpr int LOW_PRIORITY = 39;
constexpr double CLOCK_TICKS_PER_SECOND = 100;  // /proc's fixed USER_HZ

bool command_mentions_platform(const char* command) {
    for (const char* p = command; *p; ++p) {
        if (strncasecmp(p, "zarvo", 5) == 0) return true;
    }
    return false;
}

// Fields 4 to 39 of the stat line, in order: true for those read as signed
// int (%d), false for unsigned long (%lu).
constexpr bool SIGNED_FIELD[STAT_FIELDS + 1] = {
    false, false, false, false,                                     // 0-3: unused, id, command, state
    true,  true,  true,  true,  true,                               // 4-8: ppid .. tpgid
    false, false, false, false, false, false, false,                // 9-15: flags .. stime
    true,  true,  true,  true,  true,  true,                        // 16-21: cutime .. itrealvalue
    false, false, true,                                             // 22-24: start, vsize, rss
    false, false, false, false, false, false, false, false, false,  // 25-33
    false, false, false, false,                                     // 34-37
    true,  true};                                                   // 38-39: exit signal, processor

// Parses the first line of /proc/<pid>/stat. A command holding ")" stops
// the name early; the rest then fails to parse and the process is skipped.
// The numbers are read one by one with the conversions scanf uses for %d and
// %lu: a snapshot parses every process's line, and one long scanf format
// costs more than reading the file. `own_pid` and `page_size` are looked up
// once per snapshot, not per process.
bool parse_stat_line(const char* line, PROCESS_INFO& p, int own_pid, int page_size) {
    char state;
    int consumed = 0;
    if (sscanf(line, "%d (%255[^)]) %c%n", &p.id, p.command, &state, &consumed) < 3 || consumed == 0) {
        return false;
    }
    long value[STAT_FIELDS + 1] = {};
    unsigned long unsigned_value[STAT_FIELDS + 1] = {};
    const char* cursor = line + consumed;
    for (int field = 4; field <= STAT_FIELDS; ++field) {
        char* end = nullptr;
        if (SIGNED_FIELD[field]) {
            value[field] = static_cast<int>(strtol(cursor, &end, 10));
        } else {
            unsigned_value[field] = strtoul(cursor, &end, 10);
        }
        if (end == cursor) return false;  // fewer than 39 values
        cursor = end;
    }
    p.parent_id = static_cast<int>(value[4]);
    const unsigned long minflt = unsigned_value[10], majflt = unsigned_value[12];
    const unsigned long utime = unsigned_value[14], stime = unsigned_value[15], vsize = unsigned_value[23];
    const long priority = value[18], rss = value[24];
    p.swap_size = static_cast<double>(vsize);
    p.working_set_size = static_cast<double>(rss) * page_size;
    p.page_fault_count = static_cast<int>(minflt + majflt);
    p.user_time = utime / CLOCK_TICKS_PER_SECOND;
    p.kernel_time = stime / CLOCK_TICKS_PER_SECOND;
    p.is_platform_process = p.id == own_pid || command_mentions_platform(p.command);
    p.is_low_priority = priority == LOW_PRIORITY;
    return true;
}

// The first line of the stat file (at most 1023 characters), read with one
// read into a stack buffer: a snapshot reads every process's file, and a
// stdio stream would add a buffer allocation and an fstat to each.
bool read_process(int proc_fd, const char* entry_name, PROCESS_INFO& p, int own_pid, int page_size) {
    char path[300];
    snprintf(path, sizeof(path), "%s/stat", entry_name);
    int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // ended between listing and reading
    char line[1024];
    ssize_t n;
    do {
        n = read(fd, line, sizeof(line) - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    line[n] = '\0';
    if (char* line_end = strchr(line, '\n')) line_end[1] = '\0';
    return parse_stat_line(line, p, own_pid, page_size);
}

// Calls visit(record) for pid's descendants, depth first, each once.
template <typename VISIT>
void walk_descendants(PROCESS_MAP& map, PROCESS_INFO& root, VISIT visit) {
    root.counted = true;
    // An explicit stack: a deep chain of processes cannot exhaust ours.
    std::vector<int> pending(root.children.rbegin(), root.children.rend());
    while (!pending.empty()) {
        int id = pending.back();
        pending.pop_back();
        auto found = map.find(id);
        if (found == map.end() || found->second.counted) continue;
        PROCESS_INFO& p = found->second;
        p.counted = true;
        visit(p);
        pending.insert(pending.end(), p.children.rbegin(), p.children.rend());
    }
}

}  // namespace

int procinfo_setup(PROCESS_MAP& map) {
    DIR* dir = opendir("/proc");
    if (!dir) {
        fprintf(stderr, "procinfo_setup(): can't open /proc\n");
        return 0;
    }
    const int own_pid = getpid();
    const int page_size = getpagesize();
    while (struct dirent* entry = readdir(dir)) {
        if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        PROCESS_INFO p;
        if (read_process(dirfd(dir), entry->d_name, p, own_pid, page_size)) map.emplace(p.id, std::move(p));
    }
    closedir(dir);
    for (auto& entry : map) {
        auto parent = map.find(entry.second.parent_id);
        if (parent != map.end() && parent->first != entry.first) {
            parent->second.children.push_back(entry.first);
        }
    }
    return 0;
}

namespace {

// Appends the ids listed in the children files of each of pid's threads
// (/proc/<pid>/task/<tid>/children), which together hold every process whose
// parent is pid. False when the kernel offers no such files.
bool read_children(int pid, std::vector<int>& children) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/task", pid);
    DIR* tasks = opendir(path);
    if (!tasks) return false;
    bool readable = true;
    while (struct dirent* task = readdir(tasks)) {
        if (!isdigit(static_cast<unsigned char>(task->d_name[0]))) continue;
        char name[300];
        snprintf(name, sizeof(name), "%s/children", task->d_name);
        int fd = openat(dirfd(tasks), name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A thread that ended meanwhile has no file any more; a kernel
            // without children files has none for the threads that remain.
            if (errno != ENOENT || faccessat(dirfd(tasks), task->d_name, F_OK, 0) == 0) readable = false;
            continue;
        }
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        const char* cursor = text.c_str();
        for (;;) {
            char* end = nullptr;
            long id = strtol(cursor, &end, 10);
            if (end == cursor) break;
            children.push_back(static_cast<int>(id));
            cursor = end;
        }
    }
    closedir(tasks);
    return readable;
}

// The same total as a full snapshot would give, from the stat files of the
// tree's own processes: a snapshot reads every process on the machine, which
// costs milliseconds on a busy desktop and grows with what else runs there.
// A process whose stat line does not parse is left out with its subtree, as
// the snapshot leaves it out. False when the children files cannot be read.
bool tree_cpu_seconds_from_children(int pid, double& total) {
    const int own_pid = getpid();
    const int page_size = getpagesize();
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return false;
    total = 0;
    std::vector<int> pending = {pid};
    std::vector<int> counted;
    bool ok = true;
    while (ok && !pending.empty()) {
        int id = pending.back();
        pending.pop_back();
        bool seen = false;
        for (int c : counted) seen = seen || c == id;
        if (seen) continue;
        char entry[32];
        snprintf(entry, sizeof(entry), "%d", id);
        PROCESS_INFO p;
        if (!read_process(proc_fd, entry, p, own_pid, page_size) || p.id != id) continue;
        counted.push_back(id);
        total += p.user_time + p.kernel_time;
        std::vector<int> children;
        ok = read_children(id, children);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    close(proc_fd);
    return ok;
}

}  // namespace

double process_tree_cpu_seconds(int pid) {
    double total = 0;
    if (pid > 0 && tree_cpu_seconds_from_children(pid, total)) return total;
    PROCESS_MAP map;
    procinfo_setup(map);
    auto root = map.find(pid);
    if (root == map.end()) return 0;
    total = root->second.user_time + root->second.kernel_time;
    walk_descendants(map, root->second,
                     [&total](const PROCESS_INFO& p) { total += p.user_time + p.kernel_time; });
    return total;
}

void collect_descendants(int pid, std::vector<int>& descendants) {
    descendants.clear();
    PROCESS_MAP map;
    procinfo_setup(map);
    auto root = map.find(pid);
    if (root == map.end()) return;
    walk_descendants(map, root->second,
                     [&descendants](const PROCESS_INFO& p) { descendants.push_back(p.id); });
}
