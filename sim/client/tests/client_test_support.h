#pragma once
// Test fixtures for the substitute client: a scratch place holding the slot, running the
// client as a real process, and readers for its log, summary and the slot's files.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace client_test {

inline std::string client_program() { return std::string(VMHARBOR_BIN_DIR) + "/zarvo-client"; }
inline std::string probe_program() { return ZARVO_CLIENT_PROBE; }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline bool wait_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// True when the process is gone (or only a zombie waiting for a parent that is not us).
inline bool process_gone(int pid) {
    if (pid <= 0) return true;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

inline bool system_v_segment_exists(int key) { return shmget(key, 0, 0) >= 0; }

inline std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// A scratch directory holding the slot ("slot", made by the client) and the client's captured
// standard output ("client_stdout.txt"); anything else in it was left outside the slot.
class SCRATCH_PLACE {
public:
    SCRATCH_PLACE() {
        char name[] = "/tmp/zarvo-client-test-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~SCRATCH_PLACE() {
        nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    SCRATCH_PLACE(const SCRATCH_PLACE&) = delete;
    SCRATCH_PLACE& operator=(const SCRATCH_PLACE&) = delete;

    const std::string& path() const { return path_; }
    std::string slot() const { return path_ + "/slot"; }
    std::string slot_file(const std::string& name) const { return slot() + "/" + name; }
    std::string stdout_path() const { return path_ + "/client_stdout.txt"; }
    // Entries beside the slot other than the captured output and the test's own `allowed`.
    std::vector<std::string> strays(const std::set<std::string>& allowed = {}) const {
        std::vector<std::string> left;
        for (const std::string& name : directory_entries(path_)) {
            if (name != "slot" && name != "client_stdout.txt" && !allowed.count(name)) left.push_back(name);
        }
        return left;
    }

private:
    std::string path_;
};

// Starts the client with `args` (the slot is added first), with `environment` (NAME=VALUE)
// added to this process's; stdout goes to the place's file.
inline pid_t start_client(const SCRATCH_PLACE& place, const std::vector<std::string>& args,
                          std::vector<std::string> environment = {}) {
    std::vector<std::string> all = {client_program(), "--slot", place.slot()};
    all.insert(all.end(), args.begin(), args.end());
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(place.stdout_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            close(out);
        }
        for (std::string& setting : environment) putenv(&setting[0]);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The client's exit status; -1 (after killing it) when it ran longer than `seconds`.
inline int wait_client(pid_t pid, double seconds) {
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run_client(const SCRATCH_PLACE& place, const std::vector<std::string>& args, double seconds = 60) {
    return wait_client(start_client(place, args), seconds);
}

inline std::map<std::string, std::string> read_summary(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

struct LOG_LINE {
    double seconds = 0;
    std::string source;
    std::string text;  // unescaped
};

inline std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char e = text[++i];
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
    return out;
}

inline std::vector<LOG_LINE> read_log(const std::string& path) {
    std::vector<LOG_LINE> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        LOG_LINE entry;
        entry.seconds = atof(line.substr(0, first).c_str());
        entry.source = line.substr(first + 1, second - first - 1);
        entry.text = unescape(line.substr(second + 1));
        lines.push_back(entry);
    }
    return lines;
}

// The first line from `source` whose text holds `part`; null when there is none.
inline const LOG_LINE* find_line(const std::vector<LOG_LINE>& lines, const std::string& source,
                                 const std::string& part) {
    for (const LOG_LINE& line : lines) {
        if (line.source == source && contains(line.text, part)) return &line;
    }
    return nullptr;
}

// The value of " key=" in an event text, up to the next blank; empty when missing.
inline std::string field_value(const std::string& text, const std::string& key) {
    size_t at = (" " + text).find(" " + key + "=");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 1;
    return text.substr(start, text.find(' ', start) - start);
}

// What a client run leaves in the slot for a test to read.
struct RUN_RECORDS {
    std::vector<LOG_LINE> log;                   // zarvo_client_log.txt
    std::map<std::string, std::string> summary;  // zarvo_client_summary.txt
    std::string app_log;                         // the application's stderr.txt
};

inline RUN_RECORDS read_run_records(const SCRATCH_PLACE& place) {
    return {read_log(place.slot_file("zarvo_client_log.txt")),
            read_summary(place.slot_file("zarvo_client_summary.txt")),
            read_file(place.slot_file("stderr.txt"))};
}

inline int count_lines(const std::vector<LOG_LINE>& lines, const std::string& source,
                       const std::string& part = "") {
    int n = 0;
    for (const LOG_LINE& line : lines) n += line.source == source && contains(line.text, part) ? 1 : 0;
    return n;
}

}  // namespace client_test
