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

namespace {

bool is_gzip(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[2] = {0, 0};
    size_t n = fread(magic, 1, 2, f);
    fclose(f);
    return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

bool is_start_line(const std::string& line);

// Keeps the head and the tail of a stream and counts its start lines on the way.
class WINDOW_KEEPER {
public:
    void add(const char* data, size_t n) {
        total_ += n;
        if (head_.size() < LOG_WINDOW::HEAD) head_.append(data, std::min(n, LOG_WINDOW::HEAD - head_.size()));
        tail_.append(data, n);
        if (tail_.size() > 2 * LOG_WINDOW::TAIL) tail_.erase(0, tail_.size() - LOG_WINDOW::TAIL);
        for (size_t at = 0; at < n;) {
            const char* newline = static_cast<const char*>(memchr(data + at, '\n', n - at));
            size_t end = newline ? static_cast<size_t>(newline - data) : n;
            // Start lines are short; only a line's first bytes are looked at.
            if (line_.size() < 256) line_.append(data + at, std::min(end - at, 256 - line_.size()));
            if (!newline) break;
            if (is_start_line(line_)) start_lines_++;
            line_.clear();
            at = end + 1;
        }
    }

    void finish(LOG_WINDOW& window) {
        if (is_start_line(line_)) start_lines_++;
        window.start_lines = start_lines_;
        window.cut = total_ > LOG_WINDOW::HEAD + LOG_WINDOW::TAIL;
        std::string text;
        if (!window.cut) {
            text = head_ + tail_.substr(tail_.size() - (total_ - head_.size()));
        } else {
            // Whole lines on both sides of the gap.
            size_t head_end = head_.rfind('\n');
            std::string tail = tail_.substr(tail_.size() - LOG_WINDOW::TAIL);
            size_t tail_start = tail.find('\n');
            text = head_.substr(0, head_end == std::string::npos ? 0 : head_end + 1) +
                   (tail_start == std::string::npos ? "" : tail.substr(tail_start + 1));
        }
        window.text.clear();
        window.text.reserve(text.size());
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            window.text += text[i];
        }
        if (!window.text.empty() && window.text.back() == '\r') window.text.pop_back();
    }

private:
    std::string head_, tail_, line_;
    size_t total_ = 0;
    int start_lines_ = 0;
};

bool keep_from(int fd, WINDOW_KEEPER& keeper) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        keeper.add(buf, static_cast<size_t>(n));
    }
}

// gzip -dc PATH, run without a shell, its output read to the end.
bool read_gzip(const std::string& path, WINDOW_KEEPER& keeper, bool& got_any) {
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
        if (n > 0) {
            keeper.add(buf, static_cast<size_t>(n));
            got_any = true;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A cut-off archive still yields the lines before the cut.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || got_any);
}

// "YYYY-MM-DD HH:MM:SS (PID): vmharbor (x.y.z): starting" starts every run.
bool is_start_line(const std::string& line) {
    static const char pattern[] = "dddd-dd-dd dd:dd:dd (";
    if (line.size() < sizeof pattern) return false;
    for (size_t i = 0; pattern[i]; i++) {
        if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i])
            return false;
    }
    size_t name = line.find("): vmharbor (");
    return name != std::string::npos && line.find("): starting", name) != std::string::npos;
}

bool digits(std::string_view line, size_t from, size_t count) {
    if (line.size() < from + count) return false;
    for (size_t i = from; i < from + count; i++) {
        if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    return true;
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

size_t own_line_prefix(std::string_view line) {
    size_t clock = std::string_view::npos;
    if (digits(line, 0, 4) && line.size() > 19 && line[4] == '-' && line[7] == '-' && line[10] == ' ') {
        clock = 11;
    } else if (digits(line, 0, 2) && line.size() > 8 && line[2] == ':') {
        clock = 0;
    } else if (digits(line, 0, 2) && line.size() > 21 && line[2] == '-' && line[6] == '-' &&
               digits(line, 7, 4) && line[11] == ' ') {
        if (!digits(line, 12, 2) || line[14] != ':' || !digits(line, 15, 2) || line[17] != ':' ||
            !digits(line, 18, 2))
            return 0;
        return line.compare(20, 2, ": ") == 0 ? 22 : 0;
    }
    if (clock == std::string_view::npos) return 0;
    if (!digits(line, clock, 2) || line[clock + 2] != ':' || !digits(line, clock + 3, 2) ||
        line[clock + 5] != ':' || !digits(line, clock + 6, 2) || line.compare(clock + 8, 2, " (") != 0)
        return 0;
    size_t at = clock + 10;
    size_t pid_end = at;
    while (pid_end < line.size() && isdigit(static_cast<unsigned char>(line[pid_end]))) pid_end++;
    if (pid_end == at || line.compare(pid_end, 3, "): ") != 0) return 0;
    return pid_end + 3;
}

bool read_log_window(const std::string& path, LOG_WINDOW& window) {
    WINDOW_KEEPER keeper;
    if (is_gzip(path)) {
        bool got_any = false;
        if (!read_gzip(path, keeper, got_any)) return false;
    } else {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool read_all = keep_from(fd, keeper);
        close(fd);
        if (!read_all) return false;
    }
    keeper.finish(window);
    return true;
}

bool read_log_file(const std::string& path, std::string& text) {
    LOG_WINDOW window;
    if (!read_log_window(path, window)) return false;
    text = std::move(window.text);
    return true;
}

std::vector<std::string> split_runs(const std::string& text) {
    std::vector<size_t> starts;
    bool own_line_before = false;  // a line of vmharbor before the first start line
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Start lines are short; a long line is something else.
        std::string line = text.substr(at, std::min<size_t>(end - at, 256));
        if (end - at < 200 && is_start_line(line)) {
            starts.push_back(at);
        } else if (starts.empty() && !own_line_before) {
            own_line_before = own_line_prefix(line) > 0;
        }
        at = end + 1;
    }
    std::vector<std::string> runs;
    if (own_line_before) runs.push_back(text.substr(0, starts.empty() ? text.size() : starts[0]));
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
