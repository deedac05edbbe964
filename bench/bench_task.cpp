#include "bench/bench_task.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bench/command_log.h"
#include "runtime/client_shm.h"
#include "tests/support/home_processes.h"

namespace {

// Counts a second of VBox.log growth per pass and a relayed guest line every
// tenth second, the way a quiet long-running guest behaves.
const char* const GUEST_SCRIPT =
    "#!sim-guest\n"
    "set n 0\n"
    "label top\n"
    "add n 1\n"
    "vmlog VMMDev: heartbeat $n\n"
    "sleep 1\n"
    "jumplt n 10 top\n"
    "log tick\n"
    "set n 0\n"
    "goto top\n";

const char* const JOB =
    "<vbox_job>\n"
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n"
    "</vbox_job>\n";

// The same job under QEMU, where KVM may not work: emulation allowed.
const char* const QEMU_JOB =
    "<vbox_job>\n"
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>64</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<allow_software_emulation/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n"
    "</vbox_job>\n";

// A disk whose boot sector halts the processor (hlt; jmp back): QEMU idles, as under a quiet guest.
std::string halting_disk() {
    std::string disk(1 << 20, '\0');
    disk[0] = '\xF4';
    disk[1] = '\xEB';
    disk[2] = '\xFD';
    disk[510] = '\x55';
    disk[511] = '\xAA';
    return disk;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// mkdtemp writes the final name over the X characters, so it needs a writable, zero-terminated
// copy. An empty result means failure.
std::string make_temp_dir(const char* kind) {
    std::string pattern = std::string("/tmp/vmharbor-bench-") + kind + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? buffer.data() : "";
}

}  // namespace

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

BENCH_TASK::BENCH_TASK(const std::string& bin_dir, bool under_qemu)
    : bin_dir_(bin_dir), under_qemu_(under_qemu) {}

BENCH_TASK::~BENCH_TASK() {
    end_task();
    stop_drainer_ = true;
    if (drainer_.joinable()) drainer_.join();
    if (shm_) munmap(shm_, CLIENT_SHM_SIZE);
    if (!keep_ && !slot_.empty() && !home_.empty()) {
        std::string command = "rm -rf '" + slot_ + "' '" + home_ + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "cannot remove %s and %s\n", slot_.c_str(), home_.c_str());
    }
}

bool BENCH_TASK::prepare(std::string& error) {
    slot_ = make_temp_dir("slot");
    home_ = make_temp_dir("home");
    if (slot_.empty() || home_.empty()) {
        error = "mkdtemp failed";
        return false;
    }
    std::string segment = slot_ + "/" + MMAP_FILE_NAME;
    int fd = open(segment.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, CLIENT_SHM_SIZE) != 0) {
        error = "cannot create " + segment;
        if (fd >= 0) close(fd);
        return false;
    }
    void* address = mmap(nullptr, CLIENT_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (address == MAP_FAILED) {
        error = "cannot map " + segment;
        return false;
    }
    shm_ = static_cast<CLIENT_SHM*>(address);
    // A checkpoint period of an hour keeps snapshots out of the measured windows.
    std::string init_data =
        "<app_init_data>\n<result_name>bench_task_0</result_name>\n<slot>0</slot>\n"
        "<shm_key>-1</shm_key>\n<client_pid>" +
        std::to_string(getpid()) +
        "</client_pid>\n<checkpoint_period>3600</checkpoint_period>\n</app_init_data>\n";
    if (!write_file(slot_ + "/init_data.xml", init_data) ||
        !write_file(slot_ + "/vbox_job.xml", under_qemu_ ? QEMU_JOB : JOB) ||
        !write_file(slot_ + "/vm_image.vdi", under_qemu_ ? halting_disk() : std::string(GUEST_SCRIPT))) {
        error = "cannot write the slot files";
        return false;
    }
    const char* path = getenv("PATH");
    environment_ = {"PATH=" + bin_dir_ + "/sim:" + (path ? path : "/usr/bin:/bin"), "VBOX_USER_HOME=" + home_,
                    std::string("HOME=") + (getenv("HOME") ? getenv("HOME") : home_.c_str()), "LC_ALL=C"};
    drainer_ = std::thread([this] { drain_channels(); });
    return true;
}

bool BENCH_TASK::start(std::string& error) {
    std::string program = bin_dir_ + "/vmharbor";
    if (access(program.c_str(), X_OK) != 0 || access((bin_dir_ + "/sim/VBoxManage").c_str(), X_OK) != 0) {
        error = "vmharbor or sim/VBoxManage missing in " + bin_dir_;
        return false;
    }
    std::vector<std::string> env_strings = environment_;
    std::vector<std::string> arg_strings = {program};
    if (under_qemu_) arg_strings.insert(arg_strings.end(), {"--hypervisor", "qemu"});
    started_at_ = now_seconds();
    fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        std::vector<char*> argv, envp;
        for (std::string& a : arg_strings) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env_strings) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        if (chdir(slot_.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

// Takes at most one message per channel every 10 ms. Address notices and trickle messages are read
// and dropped so that their channels do not stay full; only status reports are counted, for
// wait_for_status.
void BENCH_TASK::drain_channels() {
    char buffer[SHM_CHANNEL_SIZE];
    while (!stop_drainer_) {
        if (get_msg(shm_->status_reports, buffer)) ++status_count_;
        get_msg(shm_->address_notices, buffer);
        get_msg(shm_->trickle_up, buffer);
        usleep(10000);
    }
}

bool BENCH_TASK::wait_for_status(int count, double timeout) {
    double deadline = now_seconds() + timeout;
    while (status_count_ < count) {
        if (now_seconds() > deadline || !running()) return false;
        usleep(20000);
    }
    return true;
}

// WNOWAIT leaves an ended child unreaped, so this can be asked repeatedly and end_task can still
// collect it. With WNOHANG, si_pid remains 0 while the child is alive.
bool BENCH_TASK::running() const {
    if (pid_ <= 0) return false;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

// Retries every 10 ms while the message is not accepted, up to 300 times or about 3 s, and then
// gives up without telling the caller.
void BENCH_TASK::send_request(const std::string& message) {
    if (!shm_) return;
    for (int i = 0; i < 300 && !send_msg(shm_->client_requests, message.c_str()); ++i) usleep(10000);
}

// Reads the whole log anew every 50 ms and searches from its start, so an invocation made before
// the call also satisfies it.
long BENCH_TASK::wait_for_command(const std::string& kind, double timeout) {
    double deadline = now_seconds() + timeout;
    while (now_seconds() < deadline) {
        auto log = read_command_log(home_);
        for (size_t i = 0; i < log.size(); ++i) {
            if (command_kind(log[i]) == kind) return static_cast<long>(i);
        }
        usleep(50000);
    }
    return -1;
}

// Recognises the VM's folder by a .vbox file with the same name inside it; returns an empty string
// until such a folder exists.
std::string BENCH_TASK::vm_name() const {
    DIR* dir = opendir(slot_.c_str());
    if (!dir) return "";
    std::string name;
    while (dirent* entry = readdir(dir)) {
        std::string candidate = entry->d_name;
        if (candidate[0] == '.') continue;
        if (access((slot_ + "/" + candidate + "/" + candidate + ".vbox").c_str(), F_OK) == 0) {
            name = candidate;
            break;
        }
    }
    closedir(dir);
    return name;
}

// A quit request powers the VM off and ends the task; whatever is left is killed.
void BENCH_TASK::end_task() {
    if (pid_ > 0) {
        if (running()) {
            send_request("<quit/>");
            double deadline = now_seconds() + 60;
            while (running() && now_seconds() < deadline) usleep(100000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (!home_.empty()) test_support::end_processes_of_home(home_);
}
