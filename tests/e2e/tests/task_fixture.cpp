#include "tests/e2e/tests/task_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/client_shm.h"
#include "tests/support/home_processes.h"

namespace {

// A file that is missing or cannot be read gives an empty string, so callers can poll for a file
// before it exists.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

void TaskTest::SetUp() {
    ASSERT_FALSE(slot_dir.empty());
    ASSERT_FALSE(home_dir.empty());
    stop_drainer_ = false;
    image_mtime = 0;
    status_.clear();
    addresses_.clear();
    trickles_.clear();
}

void TaskTest::TearDown() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    test_support::end_processes_of_home(home_dir);
    stop_drainer_ = true;
    if (drainer_.joinable()) drainer_.join();
    if (shm_) munmap(shm_, CLIENT_SHM_SIZE);
    shm_ = nullptr;
}

void TaskTest::become_client(const std::string& extra_xml) {
    std::string path = slot_dir + "/" + MMAP_FILE_NAME;
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, CLIENT_SHM_SIZE), 0);
    void* address = mmap(nullptr, CLIENT_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(address, MAP_FAILED);
    shm_ = static_cast<CLIENT_SHM*>(address);
    write_slot_file("init_data.xml",
                    "<app_init_data>\n"
                    "<result_name>e2e_task_0</result_name>\n"
                    "<slot>3</slot>\n"
                    "<shm_key>-1</shm_key>\n"
                    "<client_pid>" +
                        std::to_string(getpid()) + "</client_pid>\n" + extra_xml + "\n</app_init_data>\n");
    drainer_ = std::thread([this] { drain_channels(); });
}

void TaskTest::drain_channels() {
    char buf[SHM_CHANNEL_SIZE];
    while (!stop_drainer_) {
        {
            // The lock is held for one pass only and released before the sleep, so tests can read
            // the collected messages in between.
            std::lock_guard<std::mutex> hold(messages_lock_);
            if (get_msg(shm_->status_reports, buf)) status_.push_back(buf);
            if (get_msg(shm_->address_notices, buf)) addresses_.push_back(buf);
            if (get_msg(shm_->trickle_up, buf)) trickles_.push_back(buf);
        }
        usleep(20000);
    }
}

void TaskTest::send_request(const std::string& message) {
    ASSERT_NE(shm_, nullptr) << "the test is not the client";
    // Tries for about two seconds, as the channel may not accept a message at once.
    for (int i = 0; i < 200 && !send_msg(shm_->client_requests, message.c_str()); ++i) usleep(10000);
}

void TaskTest::send_heartbeat(const std::string& message) {
    ASSERT_NE(shm_, nullptr) << "the test is not the client";
    for (int i = 0; i < 200 && !send_msg(shm_->heartbeat, message.c_str()); ++i) usleep(10000);
}

void TaskTest::send_trickle_down(const std::string& message) {
    ASSERT_NE(shm_, nullptr) << "the test is not the client";
    for (int i = 0; i < 200 && !send_msg(shm_->trickle_down, message.c_str()); ++i) usleep(10000);
}

std::vector<std::string> TaskTest::status_messages() {
    // Returns a copy made under the lock, so the caller can go through it while the thread adds
    // more.
    std::lock_guard<std::mutex> hold(messages_lock_);
    return status_;
}

std::vector<std::string> TaskTest::address_messages() {
    std::lock_guard<std::mutex> hold(messages_lock_);
    return addresses_;
}

std::vector<std::string> TaskTest::trickle_notices() {
    std::lock_guard<std::mutex> hold(messages_lock_);
    return trickles_;
}

void TaskTest::spawn(const std::string& program, const std::vector<std::string>& args) {
    std::string sim_dir = std::string(VMHARBOR_BIN_DIR) + "/sim";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    ASSERT_EQ(access((sim_dir + "/VBoxManage").c_str(), X_OK), 0) << sim_dir;
    image_mtime = choose_image_time();

    std::string path_env = "PATH=" + sim_dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    std::string home_env = "VBOX_USER_HOME=" + home_dir;
    std::string user_home_env = std::string("HOME=") + (getenv("HOME") ? getenv("HOME") : home_dir.c_str());
    std::vector<std::string> env_strings = {path_env, home_env, user_home_env, "LC_ALL=C",
                                            "VMHARBOR_TEST_ONLINE_TIMEOUT=" + std::to_string(online_timeout)};
    std::vector<std::string> arg_strings = {program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());

    started_at = time(nullptr);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        std::vector<char*> argv, envp;
        for (std::string& a : arg_strings) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env_strings) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        if (chdir(slot_dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

void TaskTest::start(const std::vector<std::string>& args) {
    spawn(std::string(VMHARBOR_BIN_DIR) + "/test-build/vmharbor", args);
}

// Here pid_ is the client program's process, so running() and wait_for_exit() follow that one and
// not the task beneath it. Arguments after "--" are meant for the task.
void TaskTest::start_under_client(const std::vector<std::string>& client_options,
                                  const std::vector<std::string>& vmharbor_args) {
    std::vector<std::string> args = {"--slot", slot_dir};
    args.insert(args.end(), client_options.begin(), client_options.end());
    args.push_back("--");
    args.push_back(std::string(VMHARBOR_BIN_DIR) + "/test-build/vmharbor");
    args.insert(args.end(), vmharbor_args.begin(), vmharbor_args.end());
    spawn(std::string(VMHARBOR_BIN_DIR) + "/zarvo-client", args);
}

std::string TaskTest::client_summary_value(const std::string& key) const {
    std::istringstream lines(slot_file("zarvo_client_summary.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        // The '=' is part of the comparison, so a key does not match a longer one that begins the
        // same way.
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return "(no " + key + ")";
}

bool TaskTest::running() const {
    if (pid_ <= 0) return false;
    // Looks without reaping, so wait_for_exit still gets the status.
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG, si_pid stays 0 while the child has not ended, which is why the structure is
    // zeroed first.
    return info.si_pid == 0;
}

// Returns the exit status, or 128 plus the signal number: a task killed at the timeout gives 128 +
// 9 = 137 besides the recorded failure.
int TaskTest::wait_for_exit(double timeout) {
    double deadline = now_seconds() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (now_seconds() > deadline) {
            ADD_FAILURE() << "vmharbor did not end within " << timeout << " s";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(50000);
    }
    // The process has been reaped and its number may be used again, so TearDown must not send a
    // signal to it.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

bool TaskTest::wait_for_log(const std::string& text, double timeout, size_t from) {
    double deadline = now_seconds() + timeout;
    auto found = [&] {
        std::string text_now = log();
        // The size check comes first because substr throws when `from` lies beyond the end of the
        // log.
        return text_now.size() > from && contains(text_now.substr(from), text);
    };
    while (now_seconds() < deadline) {
        if (found()) return true;
        // The last lines may have been written after the first look, so the log is searched once
        // more when the task has ended.
        if (!running()) return found();
        usleep(100000);
    }
    return false;
}

int TaskTest::vm_process_id() const {
    std::string text = log();
    // The last such line counts, so after a restart this is the current VM's process. Returns 0 if
    // no VM has been started.
    size_t at = text.rfind("Successfully started VM. (PID = '");
    if (at == std::string::npos) return 0;
    return atoi(text.c_str() + at + strlen("Successfully started VM. (PID = '"));
}

std::string TaskTest::vm_log() const {
    std::string text = log();
    const std::string marker = "Starting VM. (";
    size_t at = text.rfind(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    // The name runs up to the first comma after the marker: "Starting VM. (abc, ..." gives abc. As
    // the last start is used, a resumed task yields the log of its present run.
    std::string name = text.substr(at, text.find(',', at) - at);
    return read_whole(slot_dir + "/" + name + "/Logs/VBox.log");
}
