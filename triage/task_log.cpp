// Reading task logs: gzip through the system's gzip (the product's libraries
// stay free of compression code), runs split at vmharbor's start line.
#include "triage/task_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

bool is_gzip(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[2] = {0, 0};
    size_t n = fread(magic, 1, 2, f);
    fclose(f);
    return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// gzip -dc PATH, run without a shell, its output read to the end.
bool read_gzip(const std::string& path, std::string& text) {
    int out[2];
    if (pipe(out)) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        close(out[0]);
        close(out[1]);
        execlp("gzip", "gzip", "-dc", "--", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A cut-off archive still yields the lines before the cut.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || !text.empty());
}

// "YYYY-MM-DD HH:MM:SS (PID): vmharbor (x.y.z): starting" starts every run.
bool is_start_line(const std::string& line) {
    static const char pattern[] = "dddd-dd-dd dd:dd:dd (";
    if (line.size() < sizeof pattern) return false;
    for (size_t i = 0; pattern[i]; i++) {
        if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i]) return false;
    }
    size_t name = line.find("): vmharbor (");
    return name != std::string::npos && line.find("): starting", name) != std::string::npos;
}

void walk(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st)) return;
    if (S_ISREG(st.st_mode)) {
        files.push_back(path);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string child = path + (path.back() == '/' ? "" : "/") + name;
        struct stat link;
        // Linked directories are not followed: they could loop.
        if (lstat(child.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(child.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode))
            continue;
        walk(child, files);
    }
}

}  // namespace

bool read_log_file(const std::string& path, std::string& text) {
    text.clear();
    if (is_gzip(path)) return read_gzip(path, text);
    return read_file_string(path.c_str(), text) == 0;
}

std::vector<std::string> split_runs(const std::string& text) {
    std::vector<size_t> starts;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Start lines are short; a long line is something else.
        if (end - at < 200 && is_start_line(text.substr(at, end - at))) starts.push_back(at);
        at = end + 1;
    }
    std::vector<std::string> runs;
    // A run that found the slot locked stops before its start line; the
    // runtime's own lines still say whose log it is.
    if (starts.empty() && text.find("): Can't acquire lockfile (") != std::string::npos) runs.push_back(text);
    for (size_t i = 0; i < starts.size(); i++) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        runs.push_back(text.substr(starts[i], end - starts[i]));
    }
    return runs;
}

std::vector<std::string> files_under(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) walk(path, files);
    return files;
}
