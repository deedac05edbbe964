#include "sim/hypervisor/guest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/hypervisor/files.h"

namespace sim {

namespace {

// An image that starts with this text is a guest script. Since the line begins with '#', run later
// passes over it as a comment.
const char kMarker[] = "#!sim-guest";
// Floppy layout shared with the host side: two data areas and their flags.
constexpr long kAreaSize = 14335, kGuestAreaOffset = 14335, kHostFlag = 28670, kGuestFlag = 28671;

// 64-bit FNV-1a of the text, as 16 hex digits: tells two floppy messages apart in the log
// without showing them.
std::string digest(const std::string& text) {
    unsigned long long h = 14695981039346656037ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof(buf), "%016llx", h);
    return buf;
}

double cpu_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string format_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.15g", v);
    return buf;
}

}  // namespace

Guest::Guest(const std::string& home, const LaunchPlan& launch, std::function<void(const std::string&)> log,
             std::function<void(const RuntimeReport&)> report)
    : home_(home), launch_(launch), log_(std::move(log)), report_(std::move(report)) {
    state_.ready = true;
    state_.position = launch.position;
}

bool Guest::load(const std::string& path) {
    std::string text;
    if (path.empty() || !read_whole_file(path, text) || text.compare(0, sizeof(kMarker) - 1, kMarker) != 0)
        return false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string l = text.substr(pos, eol - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines_.push_back(l);
        pos = eol + 1;
    }
    return true;
}

std::string Guest::var(const std::string& name) const {
    for (auto& v : state_.position.vars)
        if (v.first == name) return v.second;
    return std::string();
}

void Guest::set_var(const std::string& name, const std::string& value) {
    for (auto& v : state_.position.vars)
        if (v.first == name) {
            v.second = value;
            return;
        }
    state_.position.vars.emplace_back(name, value);
}

std::string Guest::substitute(const std::string& text) const {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && (isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
        if (j == i + 1) {
            out += '$';
            continue;
        }
        out += var(text.substr(i + 1, j - i - 1));
        i = j - 1;
    }
    return out;
}

std::string Guest::shared_path(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    if (launch_.shared_folders.empty()) return std::string();
    return launch_.shared_folders.front().second + "/" + path;
}

void Guest::publish() {
    report_(state_);
    check_home();
}

// A VM process whose VirtualBox home is gone belongs to a test that was torn down (or died
// before it could kill it): it ends instead of running on unseen.
void Guest::check_home() {
    double now = monotonic_seconds();
    if (now - last_home_check_ < 1.0) return;
    last_home_check_ = now;
    if (!is_directory(home_)) ::_exit(0);
}

void Guest::wait_a_while(double seconds) {
    double end = monotonic_seconds() + seconds;
    for (;;) {
        check_home();
        double left = end - monotonic_seconds();
        if (left <= 0) return;
        sleep_seconds(left < 0.5 ? left : 0.5);
    }
}

void Guest::read_floppy(bool wait, const std::string& copy_to) {
    int fd = launch_.floppy_path.empty() ? -1 : ::open(launch_.floppy_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        log_(launch_.guest_prefix + "floppy: no floppy image");
        return;
    }
    unsigned char flag = 0;
    while (::pread(fd, &flag, 1, kHostFlag) == 1 && flag != 1 && wait) wait_a_while(0.1);
    std::string area(kAreaSize, '\0');
    ssize_t n = ::pread(fd, &area[0], kAreaSize, 0);
    area.resize(n > 0 ? static_cast<size_t>(n) : 0);
    size_t zero = area.find('\0');
    if (zero != std::string::npos) area.resize(zero);
    if (flag == 1) {
        unsigned char cleared = 0;
        if (::pwrite(fd, &cleared, 1, kHostFlag) != 1)
            log_(launch_.guest_prefix + "floppy: cannot clear the flag");
    }
    ::close(fd);
    // The host's message is the client's init data, account key included, and guest log lines
    // reach the task's log: only its size and digest are logged. A copy goes where asked.
    if (!copy_to.empty() && !replace_file(copy_to, area))
        log_(launch_.guest_prefix + "sim-guest: cannot write " + copy_to);
    if (area.empty()) {
        log_(launch_.guest_prefix + "floppy: (empty)");
        return;
    }
    long lines =
        static_cast<long>(std::count(area.begin(), area.end(), '\n')) + (area.back() == '\n' ? 0 : 1);
    log_(launch_.guest_prefix + "floppy: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         ", digest " + digest(area));
}

void Guest::send_floppy(const std::string& text) {
    int fd = launch_.floppy_path.empty() ? -1 : ::open(launch_.floppy_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        log_(launch_.guest_prefix + "floppy: no floppy image");
        return;
    }
    std::string area(kAreaSize, '\0');
    area.replace(0, std::min<size_t>(text.size(), kAreaSize - 1), text.substr(0, kAreaSize - 1));
    unsigned char set = 1;
    if (::pwrite(fd, area.data(), kAreaSize, kGuestAreaOffset) != kAreaSize ||
        ::pwrite(fd, &set, 1, kGuestFlag) != 1)
        log_(launch_.guest_prefix + "floppy: write failed");
    ::close(fd);
}

// Spins in slices of 20 ms of CPU; under an execution cap below 100 % each slice is followed
// by a sleep, so the VM process uses about that share of one CPU.
void Guest::burn(double seconds) {
    double until = cpu_seconds() + seconds;
    volatile unsigned long spin = 0;
    while (cpu_seconds() < until) {
        double slice_end = std::min(until, cpu_seconds() + 0.02);
        while (cpu_seconds() < slice_end)
            for (int k = 0; k < 10000; ++k) spin = spin + static_cast<unsigned long>(k);
        int cap = read_cap(home_, launch_.uuid);
        if (cap < 100) wait_a_while(0.02 * (100 - cap) / cap);
    }
}

void Guest::run() {
    while (state_.position.line >= 0 && state_.position.line < static_cast<long>(lines_.size())) {
        publish();  // a save or snapshot taken now resumes at this line
        const std::string& text = lines_[static_cast<size_t>(state_.position.line)];
        std::vector<std::string> words;
        size_t i = 0, rest_at = std::string::npos;
        while (i < text.size() && words.size() < 4) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            if (i >= text.size()) break;
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
            words.push_back(text.substr(start, i - start));
            if (words.size() == 1) rest_at = i;
        }
        jumped_ = false;
        if (!words.empty() && words[0][0] != '#') {
            std::string rest = rest_at < text.size() ? text.substr(rest_at) : std::string();
            size_t lead = rest.find_first_not_of(" \t");
            rest = lead == std::string::npos ? std::string() : rest.substr(lead);
            step(words, rest);
            if (powered_off_ || meditating_) return;
        }
        if (!jumped_) ++state_.position.line;
    }
    publish();
    // The script has ended: the guest idles until the VM is powered off or saved.
    idle();
}

void Guest::idle() {
    for (;;) wait_a_while(3600);
}

void Guest::step(const std::vector<std::string>& w, const std::string& rest) {
    const std::string& op = w[0];
    auto word = [&](size_t i) { return i < w.size() ? substitute(w[i]) : std::string(); };
    // The text after the first n words.
    auto tail = [&](size_t n) {
        std::string r = rest;
        for (size_t k = 1; k < n; ++k) {
            size_t sp = r.find_first_of(" \t");
            r = sp == std::string::npos ? std::string() : r.substr(sp);
            size_t lead = r.find_first_not_of(" \t");
            r = lead == std::string::npos ? std::string() : r.substr(lead);
        }
        return substitute(r);
    };
    if (op == "log")
        log_(launch_.guest_prefix + tail(1));
    else if (op == "vmlog")
        log_(tail(1));
    else if (op == "sleep")
        wait_a_while(std::atof(word(1).c_str()));
    else if (op == "burn")
        burn(std::atof(word(1).c_str()));
    else if (op == "write" || op == "append" || op == "progress") {
        std::string path = shared_path(word(1));
        if (path.empty()) {
            log_(launch_.guest_prefix + "sim-guest: no shared folder for " + word(1));
            return;
        }
        std::string text = tail(2) + "\n";
        bool ok = op == "write" ? replace_file(path, text) : append_to_file(path, text);
        if (!ok) log_(launch_.guest_prefix + "sim-guest: cannot write " + path);
    } else if (op == "remove") {
        std::string path = shared_path(word(1));
        if (!path.empty()) ::unlink(path.c_str());
    } else if (op == "waitfile") {
        std::string path = shared_path(word(1));
        while (!path.empty() && !path_exists(path)) wait_a_while(0.1);
    } else if (op == "floppy" || op == "waitfloppy") {
        std::string copy_to = w.size() > 1 ? shared_path(word(1)) : std::string();
        if (w.size() > 1 && copy_to.empty())
            log_(launch_.guest_prefix + "sim-guest: no shared folder for " + word(1));
        read_floppy(op == "waitfloppy", copy_to);
    } else if (op == "floppysend")
        send_floppy(tail(1));
    else if (op == "net") {
        double left = std::atof(word(2).c_str());
        double* counter = word(1) == "rx"   ? &state_.received
                          : word(1) == "tx" ? &state_.transmitted
                                            : nullptr;
        if (!counter) log_(launch_.guest_prefix + "sim-guest: net needs rx or tx");
        // The adapter's bandwidth group, if it is bound to one, lets through its limit per second.
        while (counter && left > 0) {
            double limit = read_net_limit(home_, launch_.uuid);
            double part = limit > 0 && left > limit / 10 ? limit / 10 : left;
            *counter += part;
            left -= part;
            if (left > 0) {
                publish();
                wait_a_while(0.1);
            }
        }
    } else if (op == "set")
        set_var(word(1), tail(2));
    else if (op == "add")
        set_var(word(1), format_number(std::atof(var(word(1)).c_str()) + std::atof(word(2).c_str())));
    else if (op == "label") {
    } else if (op == "goto" || op == "jumplt") {
        bool jump = op == "goto" || std::atof(var(word(1)).c_str()) < std::atof(word(2).c_str());
        std::string label = op == "goto" ? word(1) : word(3);
        if (!jump) return;
        for (size_t k = 0; k < lines_.size(); ++k) {
            std::string l = lines_[k];
            size_t a = l.find_first_not_of(" \t");
            if (a != std::string::npos && l.compare(a, 6, "label ") == 0) {
                std::string name = l.substr(a + 6);
                size_t b = name.find_first_not_of(" \t");
                size_t e = name.find_last_not_of(" \t");
                if (b != std::string::npos && name.substr(b, e - b + 1) == label) {
                    state_.position.line = static_cast<long>(k);
                    jumped_ = true;
                    return;
                }
            }
        }
        log_(launch_.guest_prefix + "sim-guest: no label " + label);
    } else if (op == "poweroff") {
        powered_off_ = true;
    } else if (op == "guru") {
        meditating_ = true;
    } else if (op == "crash") {
        // No core file: a crash here is an expected part of a test.
        ::prctl(PR_SET_DUMPABLE, 0);
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        ::_exit(139);
    } else {
        log_(launch_.guest_prefix + "sim-guest: unknown statement '" + op + "' in line " +
             std::to_string(state_.position.line + 1));
    }
}

}  // namespace sim
