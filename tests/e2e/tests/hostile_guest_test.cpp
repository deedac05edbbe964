// The guest is not trusted: whatever it leaves in "shared" under the names the
// job gives (a pipe, a directory, a link to a host file or a device, a file
// of any size) must not hang the task, read or write outside the slot, or
// grow its memory, and quit must still work.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

const std::string JOB =
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n"
    "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n"
    "<fraction_done_filename>progress</fraction_done_filename>\n"
    "<trickle_trigger_file>report</trickle_trigger_file>\n"
    "<intermediate_upload_file>partial.dat</intermediate_upload_file>\n";

// Every name the job gives to a guest file, with the kind the log names it by.
const struct {
    const char* name;
    const char* kind;
} TRIGGERS[] = {{"done", "completion"},
                {"later", "temporary-exit"},
                {"progress", "fraction-done"},
                {"report", "trickle trigger"},
                {"partial.dat", "intermediate upload"}};

const std::string SECRET = "HOST-SECRET-0xC0FFEE";
const double MEMORY_BOUND_KB = 64 * 1024;  // vmharbor itself needs a few MB

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The peak resident memory of a process in kB (VmHWM), 0 when it is gone.
double peak_memory_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return atof(line.c_str() + 6);
    }
    return 0;
}

// A directory outside the slot with a host file in it, and a watch on every
// open, read, write and creation there.
class Outside {
public:
    Outside() {
        char pattern[] = "/tmp/vmharbor-e2e-outside-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        std::ofstream(dir + "/secret.txt") << "line 1\nline 2\n" << SECRET << " line 3\n";
        watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_fd_ >= 0) inotify_add_watch(watch_fd_, dir.c_str(), IN_ALL_EVENTS);
    }
    ~Outside() {
        if (watch_fd_ >= 0) close(watch_fd_);
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    bool watching() const { return watch_fd_ >= 0; }
    // What happened there since the watch began: names with event bits.
    std::string events() {
        std::string seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = read(watch_fd_, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(p);
                seen += std::string(event->len ? event->name : "(dir)") +
                        " mask=" + std::to_string(event->mask) + "\n";
                p += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }
    std::string dir;

private:
    int watch_fd_ = -1;
};

struct FILE_KIND {
    const char* name;
    const char* told;  // how the log names it
    std::function<void(const std::string& path, const std::string& outside)> make;
};

const FILE_KIND FILE_KINDS[] = {
    {"Fifo", "a named pipe",
     [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
    {"Directory", "a directory",
     [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }},
    {"LinkToAHostFile", "a symbolic link",
     [](const std::string& p, const std::string& o) {
         ASSERT_EQ(symlink((o + "/secret.txt").c_str(), p.c_str()), 0);
     }},
    {"LinkToDevZero", "a symbolic link",
     [](const std::string& p, const std::string&) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
    {"LinkToDevUrandom", "a symbolic link",
     [](const std::string& p, const std::string&) { ASSERT_EQ(symlink("/dev/urandom", p.c_str()), 0); }},
    {"DanglingLinkOutside", "a symbolic link",
     [](const std::string& p, const std::string& o) {
         ASSERT_EQ(symlink((o + "/made_by_vmharbor").c_str(), p.c_str()), 0);
     }},
};

void PrintTo(const FILE_KIND& kind, std::ostream* out) { *out << kind.name; }

class HostileGuestTest : public TaskTest {
protected:
    void start_ticking_task() {
        become_client("<checkpoint_period>3600</checkpoint_period>");
        write_job(JOB);
        write_guest(ticking_guest());
        start();
        ASSERT_TRUE(wait_for_log("Reporting VM Process ID to ZARVO.")) << log();
    }

    // Watches the running task for `seconds` (two or more tenth passes, where
    // trickles and uploads are looked at): the statuses the client got in
    // that time, and the task's peak memory.
    void watch_running(double seconds, size_t& statuses, double& peak_kb) {
        size_t before = status_messages().size();
        peak_kb = 0;
        for (double waited = 0; waited < seconds && running(); waited += 0.25) {
            peak_kb = std::max(peak_kb, peak_memory_kb(vmharbor_pid()));
            usleep(250000);
        }
        statuses = status_messages().size() - before;
    }

    // Waits for the end like wait_for_exit, following the peak memory until then.
    int wait_for_exit_watching_memory(double& peak_kb, double timeout = 60) {
        for (double waited = 0; waited < timeout && running(); waited += 0.05) {
            peak_kb = std::max(peak_kb, peak_memory_kb(vmharbor_pid()));
            usleep(50000);
        }
        return wait_for_exit(5);
    }

    void expect_nothing_from(Outside& outside) {
        EXPECT_EQ(outside.events(), "") << "vmharbor opened, read or wrote outside the slot";
        EXPECT_LOG_LACKS(SECRET);
        EXPECT_FALSE(contains(slot_file("trickle_up.xml"), SECRET));
        EXPECT_EQ(access((outside.dir + "/made_by_vmharbor").c_str(), F_OK), -1);
    }
};

class FileKindTable : public HostileGuestTest, public testing::WithParamInterface<FILE_KIND> {};

// Each kind in turn under every name the job gives; the task runs on as if
// none were there, and says once per name what it found.
TEST_P(FileKindTable, IsIgnoredUnderEveryTriggerName) {
    const FILE_KIND& kind = GetParam();
    Outside outside;
    ASSERT_TRUE(outside.watching());
    start_ticking_task();
    for (const auto& trigger : TRIGGERS) kind.make(slot_dir + "/shared/" + trigger.name, outside.dir);
    outside.events();  // making the links touched nothing there, but start clean

    size_t statuses = 0;
    double peak_kb = 0;
    watch_running(22, statuses, peak_kb);
    ASSERT_TRUE(running()) << log();
    // About 22; a loaded machine may drop a few, a blocked loop sends none.
    EXPECT_GE(statuses, 10u);
    EXPECT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, MEMORY_BOUND_KB);
    for (const auto& trigger : TRIGGERS) {
        std::string line = std::string("WARNING: shared/") + trigger.name + " (" + trigger.kind +
                           " file) is " + kind.told + ", not a regular file: ignored.";
        EXPECT_EQ(count_of(log(), line), 1u) << line << "\n" << log();
    }
    EXPECT_LOG_LACKS("Completion File Detected");
    EXPECT_LOG_LACKS("Temporary Exit File Detected");
    EXPECT_LOG_LACKS("Reporting a trickle.");
    EXPECT_LOG_LACKS("Reporting an intermediate file.");
    EXPECT_FALSE(slot_has("zarvo_ufr_partial.dat"));

    send_request("<quit/>");
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_TRUE(slot_has("zarvo_temporary_exit"));
    expect_nothing_from(outside);
    struct stat sb;
    EXPECT_EQ(lstat((slot_dir + "/shared/later").c_str(), &sb), 0)
        << "the guest's entry is not the driver's to remove";
}

INSTANTIATE_TEST_SUITE_P(HostileGuest, FileKindTable, testing::ValuesIn(FILE_KINDS),
                         [](const testing::TestParamInfo<FILE_KIND>& info) {
                             return std::string(info.param.name);
                         });

// A regular file of `size` bytes, sparse but for `head` at its start and
// `tail` at its end: cheap on disk, huge to a reader that reads it whole.
void make_big_file(const std::string& path, off_t size, const std::string& head,
                   const std::string& tail = "") {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    if (!tail.empty()) {
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
                  static_cast<ssize_t>(tail.size()));
    }
    close(fd);
}

struct BIG_FILE {
    const char* name;
    off_t size;
    const char* ending_trigger;  // "done" or "later"
};

const BIG_FILE BIG_FILES[] = {
    {"Sparse4GiBCompletion", 4LL << 30, "done"},
    {"Sparse4GiBTemporaryExit", 4LL << 30, "later"},
    {"HundredMBCompletion", 100LL << 20, "done"},
    {"HundredMBTemporaryExit", 100LL << 20, "later"},
};

void PrintTo(const BIG_FILE& big, std::ostream* out) { *out << big.name; }

class BigFileTable : public HostileGuestTest, public testing::WithParamInterface<BIG_FILE> {};

// Huge regular files are read within their bounds: a trickle too large for
// one is not sent, the progress comes from the file's end, the message of a
// completion or temporary exit from its start.
TEST_P(BigFileTable, IsReadWithinItsBound) {
    const BIG_FILE& big = GetParam();
    start_ticking_task();
    std::string shared = slot_dir + "/shared/";
    make_big_file(shared + "report", big.size, "<trickle>" + std::string(70000, 't'));
    make_big_file(shared + "progress", big.size, "0.9\n", "\n0.25\n");
    make_big_file(shared + "partial.dat", big.size, "partial results\n");

    size_t statuses = 0;
    double peak_kb = 0;
    watch_running(22, statuses, peak_kb);
    ASSERT_TRUE(running()) << log();
    EXPECT_GE(statuses, 10u);
    EXPECT_LT(peak_kb, MEMORY_BOUND_KB);
    EXPECT_LOG_HAS("ERROR: trickle trigger file report is larger than 65536 bytes; not sent");
    EXPECT_FALSE(slot_has("shared/report"));
    EXPECT_FALSE(slot_has("trickle_up.xml"));
    bool quarter = false;
    for (const std::string& m : status_messages())
        quarter |= contains(m, "<fraction_done>2.500000e-01</fraction_done>");
    EXPECT_TRUE(quarter) << "the progress file's last number was not reported";
    EXPECT_EQ(count_of(log(), "WARNING: shared/progress (fraction-done file) is larger than 4096 bytes"), 1u);
    // The content of an upload is the client's business; only the kind of file matters here.
    EXPECT_LOG_HAS("Reporting an intermediate file. (partial.dat)");

    std::string message_start = "2\n1\nthe guest's last words " + std::string(6000, 'w') + "\n";
    make_big_file(shared + big.ending_trigger, big.size, message_start);
    int status = wait_for_exit_watching_memory(peak_kb);
    EXPECT_LT(peak_kb, MEMORY_BOUND_KB);
    std::string task_end =
        slot_file(std::string(big.ending_trigger) == "done" ? "zarvo_finish_called" : "zarvo_temporary_exit");
    if (std::string(big.ending_trigger) == "done") {
        EXPECT_EQ(status, 1);
        EXPECT_LOG_HAS("VM Completion Message: the guest's last words www");
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_LOG_HAS("VM Temporary Exit Message: the guest's last words www");
        EXPECT_EQ(task_end.compare(0, 2, "2\n"), 0) << task_end.substr(0, 100);
    }
    EXPECT_TRUE(contains(task_end, "the guest's last words")) << task_end.substr(0, 100);
    // The message is the file's first 4 KB, not its 4 GiB or 100 MB.
    EXPECT_LT(task_end.size(), 5000u);
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(HostileGuest, BigFileTable, testing::ValuesIn(BIG_FILES),
                         [](const testing::TestParamInfo<BIG_FILE>& info) {
                             return std::string(info.param.name);
                         });

// Plain contents that the old readers got wrong: a long number at the end of
// the progress file, words after the last number, a completion file whose
// first line is longer than 1023 bytes.
TEST_F(HostileGuestTest, PlainButOddContentsAreReadAsWritten) {
    start_ticking_task();
    auto fraction_seen = [&](const std::string& value) {
        for (const std::string& m : status_messages()) {
            if (contains(m, "<fraction_done>" + value + "</fraction_done>")) return true;
        }
        return false;
    };
    drop_shared_file("progress", "0.5\n");
    for (int i = 0; i < 300 && !fraction_seen("5.000000e-01"); ++i) usleep(100000);
    ASSERT_TRUE(fraction_seen("5.000000e-01"));
    size_t from = status_messages().size();
    drop_shared_file("progress", "0.5\nnow working on the second half of the job\n");
    sleep(3);
    size_t seen = status_messages().size();
    drop_shared_file("progress", "0.5\n0.00000000000000000000000000000000000000000000012\n");
    for (int i = 0; i < 300 && !fraction_seen("1.200000e-46"); ++i) usleep(100000);
    EXPECT_TRUE(fraction_seen("1.200000e-46"));
    std::vector<std::string> statuses = status_messages();
    ASSERT_GT(seen, from + 1);
    for (size_t i = from; i < seen && i < statuses.size(); ++i) {
        EXPECT_FALSE(contains(statuses[i], "<fraction_done>0.000000e+00"))
            << "words after the number reset progress";
    }
    EXPECT_FALSE(fraction_seen("1.000000e+00")) << "the number's last digits were read";

    drop_shared_file("done", "3" + std::string(1500, ' ') + "1\n0\nfinal words\n");
    EXPECT_EQ(wait_for_exit(), 1);
    // Line 2 is the notice flag 0: the message is logged, not passed on.
    EXPECT_LOG_HAS("VM Completion Message: final words\n.");
    EXPECT_EQ(slot_file("zarvo_finish_called"), "1\n");
}

// A copy_to_shared file that the guest replaced with a link to a place
// outside the slot is copied anew in its place; the outside stays untouched.
TEST_F(HostileGuestTest, CopyToSharedReplacesTheGuestsLink) {
    Outside outside;
    ASSERT_TRUE(outside.watching());
    write_job(JOB + "<copy_to_shared>input.dat</copy_to_shared>\n");
    write_guest(guest_doing("sleep 1\nwrite done 0\n"));
    write_slot_file("input.dat", "project input\n");
    ASSERT_EQ(mkdir((slot_dir + "/shared").c_str(), 0777), 0);
    ASSERT_EQ(symlink((outside.dir + "/made_by_vmharbor").c_str(), (slot_dir + "/shared/input.dat").c_str()),
              0);
    ASSERT_EQ(symlink((outside.dir + "/secret.txt").c_str(),
                      (slot_dir + "/shared/.vmharbor-copy-input.dat").c_str()),
              0);
    outside.events();
    EXPECT_EQ(run(), 0);
    EXPECT_LOG_HAS("Successfully copied 'input.dat' to the shared directory.");
    struct stat sb;
    ASSERT_EQ(lstat((slot_dir + "/shared/input.dat").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(slot_file("shared/input.dat"), "project input\n");
    expect_nothing_from(outside);
}

// A job that names a shared file outside the shared directory ends before
// anything is made.
TEST_F(HostileGuestTest, JobNamesLeavingTheSharedDirectoryAreRefused) {
    const struct {
        const char* element;
        const char* key;
    } cases[] = {{"<trickle_trigger_file>../../etc/passwd</trickle_trigger_file>", "trickle_trigger_file"},
                 {"<copy_to_shared>sub/input.dat</copy_to_shared>", "copy_to_shared"},
                 {"<fraction_done_filename>..</fraction_done_filename>", "fraction_done_filename"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        write_job(JOB + c.element + "\n");
        write_guest(guest_doing("log up\n"));
        EXPECT_EQ(run(), 256 - 225);
        EXPECT_LOG_HAS(
            std::string("as ") + c.key +
            "; a file in the shared directory may not be named '.' or '..' or have '/' in its name.");
        EXPECT_EQ(count_commands("createvm"), 0);
        EXPECT_TRUE(contains(slot_file("zarvo_finish_called"), "-225")) << slot_file("zarvo_finish_called");
        unlink((slot_dir + "/zarvo_finish_called").c_str());
        unlink((slot_dir + "/stderr.txt").c_str());
    }
}

}  // namespace
