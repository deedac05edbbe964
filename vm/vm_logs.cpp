// VirtualBox's logs: slot-directory copies of the VM log and the service
// log, bounded reads of them and of the command trace, the failure report
// on stderr, the relay of the guest's own log lines and the failure checks
// that search the VM log's tail.
#include "vm/vm_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "vm/vbox_vm.h"

namespace {

// What the last mirror call for one destination saw and wrote.
struct MIRROR_STATE {
    dev_t src_dev = 0;
    ino_t src_ino = 0;
    off_t src_size = 0;
    struct timespec src_mtime = {0, 0};
    dev_t dst_dev = 0;
    ino_t dst_ino = 0;
    off_t copied = 0;  // bytes of src now in dst
};

// One entry per destination path; the controller mirrors two logs, so this stays tiny.
std::map<std::string, MIRROR_STATE>& mirror_states() {
    static std::map<std::string, MIRROR_STATE> states;
    return states;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads exactly size bytes at offset unless the file ends first; the count read, or -1.
ssize_t read_at(int fd, char* buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool write_all(int fd, const char* buffer, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies src from offset to its current end onto dst's end; the bytes copied, or -1.
off_t copy_from(int src_fd, int dst_fd, off_t offset) {
    char buffer[65536];
    off_t copied = 0;
    for (;;) {
        ssize_t n = read_at(src_fd, buffer, sizeof(buffer), offset + copied);
        if (n < 0) return -1;
        if (n == 0) return copied;
        if (!write_all(dst_fd, buffer, static_cast<size_t>(n))) return -1;
        copied += n;
    }
}

// The bytes just before `end` must be the same in both files for dst to be a prefix of src.
// A log rewritten in place to at least its old length fails this check.
bool tails_match(int src_fd, int dst_fd, off_t end) {
    char src_bytes[4096];
    char dst_bytes[4096];
    off_t length = end < static_cast<off_t>(sizeof(src_bytes)) ? end : static_cast<off_t>(sizeof(src_bytes));
    if (length == 0) return true;
    off_t start = end - length;
    if (read_at(src_fd, src_bytes, static_cast<size_t>(length), start) != length) return false;
    if (read_at(dst_fd, dst_bytes, static_cast<size_t>(length), start) != length) return false;
    return memcmp(src_bytes, dst_bytes, static_cast<size_t>(length)) == 0;
}

class FD {
public:
    explicit FD(int fd) : fd_(fd) {}
    ~FD() {
        if (fd_ >= 0) close(fd_);
    }
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool contains_any(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (contains(text, part)) return true;
    }
    return false;
}

}  // namespace

namespace {

// True when neither file changed since the last call for dst left them identical: the
// usual case, once a second for days, answered with two stat calls and no descriptor.
bool mirror_unchanged(const std::string& src, const std::string& dst) {
    auto found = mirror_states().find(dst);
    if (found == mirror_states().end()) return false;
    const MIRROR_STATE& state = found->second;
    struct stat src_stat;
    struct stat dst_stat;
    if (state.copied == 0 || stat(src.c_str(), &src_stat) != 0 || stat(dst.c_str(), &dst_stat) != 0)
        return false;
    return state.src_dev == src_stat.st_dev && state.src_ino == src_stat.st_ino &&
           state.src_size == src_stat.st_size && same_time(src_stat.st_mtim, state.src_mtime) &&
           state.copied == src_stat.st_size && state.dst_dev == dst_stat.st_dev &&
           state.dst_ino == dst_stat.st_ino && dst_stat.st_size == state.copied;
}

}  // namespace

int mirror_log_file(const std::string& src, const std::string& dst) {
    if (mirror_unchanged(src, dst)) return 0;
    FD src_fd(open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (src_fd.get() < 0) return errno == ENOENT ? E_NOT_FOUND : E_FOPEN;
    struct stat src_stat;
    if (fstat(src_fd.get(), &src_stat) != 0) return E_FOPEN;

    FD dst_fd(open(dst.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (dst_fd.get() < 0) return E_FOPEN;
    struct stat dst_stat;
    if (fstat(dst_fd.get(), &dst_stat) != 0) return E_FOPEN;

    MIRROR_STATE& state = mirror_states()[dst];
    const bool same_files = state.src_dev == src_stat.st_dev && state.src_ino == src_stat.st_ino &&
                            state.dst_dev == dst_stat.st_dev && state.dst_ino == dst_stat.st_ino &&
                            dst_stat.st_size == state.copied && state.copied > 0;
    if (same_files && src_stat.st_size == state.src_size && same_time(src_stat.st_mtim, state.src_mtime) &&
        state.copied == src_stat.st_size) {
        return 0;  // nothing happened to either file since the last call
    }

    off_t keep = 0;
    if (same_files && src_stat.st_size >= state.copied &&
        tails_match(src_fd.get(), dst_fd.get(), state.copied)) {
        keep = state.copied;
    }
    if (keep == 0 && ftruncate(dst_fd.get(), 0) != 0) {
        state = MIRROR_STATE();
        return E_FWRITE;
    }
    if (lseek(dst_fd.get(), keep, SEEK_SET) < 0) {
        state = MIRROR_STATE();
        return E_FWRITE;
    }
    off_t added = copy_from(src_fd.get(), dst_fd.get(), keep);
    if (added < 0) {
        state = MIRROR_STATE();  // the next call copies whole again
        return E_FWRITE;
    }

    state.src_dev = src_stat.st_dev;
    state.src_ino = src_stat.st_ino;
    state.src_size = src_stat.st_size;
    state.src_mtime = src_stat.st_mtim;
    state.dst_dev = dst_stat.st_dev;
    state.dst_ino = dst_stat.st_ino;
    state.copied = keep + added;
    // The source may have grown while it was copied; the next call then sees a size that
    // differs from src_size and appends the rest.
    return 0;
}

void trim_tail_to_whole_lines(std::string& text, unsigned max_bytes) {
    // Signed arithmetic: a limit below 115 would otherwise wrap around.
    if (static_cast<long long>(text.size()) + 115 < static_cast<long long>(max_bytes)) return;
    size_t line_feed = text.find('\n');
    if (line_feed != std::string::npos) text.erase(0, line_feed + 1);
}

bool parse_log_time(const char* line, LOG_TIME& time) {
    // Read by hand: sscanf would measure the whole rest of the log for every line it is given,
    // and would skip a line feed into the next line.
    static const char kSeparators[] = {':', ':', '.'};
    LOG_TIME parsed;
    const char* p = line;
    for (int field = 0; field < 4; ++field) {
        if (*p < '0' || *p > '9') return false;
        long long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (value < 1000000000) value = value * 10 + (*p - '0');  // a longer number is not a stamp
        }
        if (value >= 1000000000) return false;
        parsed.fields[field] = static_cast<int>(value);
        if (field < 3) {
            if (*p != kSeparators[field]) return false;
            ++p;
        }
    }
    time = parsed;
    return true;
}

bool log_time_later(const LOG_TIME& a, const int b[4]) {
    for (int i = 0; i < 4; ++i) {
        if (a.fields[i] != b[i]) return a.fields[i] > b[i];
    }
    return false;
}

namespace {

// The reader shared by the three logs: refresh the slot copy from source (if any), then read.
int read_slot_log(const std::string& source, const std::string& slot_copy, std::string& text, bool tail_only,
                  unsigned max_bytes) {
    // A missing source leaves the copy alone; a failed refresh still leaves the last good
    // copy to read.
    if (!source.empty()) mirror_log_file(source, slot_copy);
    std::string read;
    // Only max_bytes are ever read and held (tails with a seek); 0 reads the whole copy.
    int rc = read_file_string(slot_copy.c_str(), read, max_bytes, tail_only);
    if (rc == E_NOT_FOUND) return E_NOT_FOUND;  // no copy (yet): the text stays as it was
    if (rc != 0) return 0;
    if (tail_only) trim_tail_to_whole_lines(read, max_bytes);
    text.swap(read);
    return 0;
}

}  // namespace

int VBOX_BASE::read_vm_log(std::string& text, bool tail_only, unsigned max_bytes) {
    std::string cwd;
    get_working_directory(cwd);
    std::string source = vm_base_name + "/Logs/VBox.log";
    read_slot_log(source, cwd + "/VBox.log", text, tail_only, max_bytes);
    return 0;  // a missing VM log is normal before the first start
}

int VBOX_BASE::read_service_log(std::string& text, bool tail_only, unsigned max_bytes) {
    std::string cwd;
    get_working_directory(cwd);
    std::string source = hypervisor_home_dir + "/VBoxSVC.log";
    read_slot_log(source, cwd + "/VBoxSVC.log", text, tail_only, max_bytes);
    return 0;
}

int VBOX_BASE::read_trace_log(std::string& text, bool tail_only, unsigned max_bytes) {
    std::string cwd;
    get_working_directory(cwd);
    return read_slot_log("", cwd + "/vbox_trace.txt", text, tail_only, max_bytes);
}

void VBOX_BASE::report_hypervisor_logs(bool include_logs) {
    std::string service_log;
    std::string vm_log;
    std::string trace_log;
    int exit_status = 0;
    read_service_log(service_log, true, 8192);
    read_vm_log(vm_log, true, 8192);
    read_trace_log(trace_log, true, 8192);  // a missing trace leaves its section empty
    get_vm_exit_status(exit_status);

    if (include_logs) {
        fprintf(stderr,
                "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n    VM Trace Log:\n\n%s",
                service_log.c_str(), vm_log.c_str(), trace_log.c_str());
    }
    if (exit_status != 0) {
        fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", exit_status, static_cast<unsigned>(exit_status));
    }
    fflush(stderr);
}

void VBOX_BASE::report_guest_log() {
    static const char kGuestLog[] = "Guest Log:";
    // Every VM process writes a log of its own, its time stamps counted from its own start.
    // Only the log of the VM process this process started is relayed (an earlier process
    // relayed the one before), from its first guest line on.
    if (vm_process_id == 0) return;
    if (guest_log_process_id != vm_process_id) {
        guest_log_process_id = vm_process_id;
        for (int32_t& field : last_guest_log_time) field = 0;
    }
    std::string log;
    read_vm_log(log, true, 16384);

    // Runs once a second: only the lines holding the marker are looked at, and nothing is
    // copied but the lines relayed.
    size_t at = log.find(kGuestLog);
    while (at != std::string::npos) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) break;  // the last, unfinished line waits for the next poll
        size_t begin = log.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        LOG_TIME stamp;
        // A line without a readable time stamp cannot be placed in order; it is not relayed.
        if (parse_log_time(log.c_str() + begin, stamp) && log_time_later(stamp, last_guest_log_time)) {
            for (int i = 0; i < 4; ++i) last_guest_log_time[i] = stamp.fields[i];
            wrapper_log("%.*s", static_cast<int>(end - at), log.c_str() + at);
        }
        at = log.find(kGuestLog, end);
    }
}

// VirtualBox renamed its VT-x statuses over the releases: 4.x reports
// VERR_VMX_MSR_LOCKED_OR_DISABLED (and VERR_VMX_MSR_ALL_VMXON_DISABLED), 5.0
// and later VERR_VMX_MSR_ALL_VMX_DISABLED and VERR_VMX_MSR_VMX_DISABLED.
bool VBOX_BASE::log_shows_virtualization_disabled() {
    return contains_any(
        vm_log_tail, {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED", "VERR_VMX_MSR_VMXON_DISABLED",
                      "VERR_VMX_MSR_SMX_VMXON_DISABLED", "VERR_VMX_MSR_ALL_VMXON_DISABLED",
                      "VERR_VMX_MSR_ALL_VMX_DISABLED", "VERR_VMX_MSR_VMX_DISABLED"});
}

bool VBOX_BASE::log_shows_virtualization_in_use() {
    return contains_any(vm_log_tail, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"});
}

bool VBOX_BASE::log_shows_virtualization_missing() {
    return contains_any(vm_log_tail, {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM"});
}

bool VBOX_BASE::log_shows_power_up_failure() {
    return contains(vm_log_tail, "Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))");
}

bool VBOX_BASE::log_shows_host_out_of_memory() {
    return contains_any(vm_log_tail, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY"});
}

bool VBOX_BASE::log_shows_guest_out_of_memory() { return contains(vm_log_tail, "EXIT_OUT_OF_MEMORY"); }
