// Whole tasks with the reference guest under the QEMU controller (--hypervisor qemu), about what
// the host sees of the VM: its forwarded ports, its link when the client suspends the network,
// its CPU share under the volunteer's limit, and its QEMU after vmharbor and the client were
// killed. QEMU emulates (TCG), as KVM does not run guests on these machines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/realguest/tests/guest_log.h"
#include "tests/scenarios/tests/task_run.h"

namespace {

using namespace real_guest;

// The image whose work brings the network up, serves kGuestAnswer on guest port 80, logs its link
// and counts 140 steps (tests/realguest/guest/network_work.sh, built by scripts/test.sh).
const std::string kNetworkGuestImage = std::string(VMHARBOR_GUEST_DIR) + "-network/guest.iso";
const char kGuestAnswer[] = "hello from the reference guest";

double now_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The number after `marker` in the text, or 0.
int number_after(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + marker.size());
}

// The CPU seconds of a process so far (user and system), or -1 once it is gone.
double cpu_seconds_of(int pid) {
    std::string text = whole_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    unsigned long long utime = 0, stime = 0;
    // After the command: the state (field 3) ... utime (14), stime (15).
    if (sscanf(text.c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
               &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Connects to address:port; the socket, or -1 with errno set. Waits at most timeout seconds.
int connect_to(const char* address, int port, double timeout) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &to.sin_addr);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(timeout * 1000)) == 1) {
            int error = 0;
            socklen_t size = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            errno = error;
            rc = error ? -1 : 0;
        } else {
            errno = ETIMEDOUT;
        }
    }
    if (rc != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// An HTTP request to address:port and everything answered until the server closes, within
// timeout seconds; empty when nothing came. `error` tells why a connection failed.
std::string http_get(const char* address, int port, double timeout, std::string& error) {
    double deadline = now_seconds() + timeout;
    int fd = connect_to(address, port, timeout);
    if (fd < 0) {
        error = strerror(errno);
        return "";
    }
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) < 0) error = strerror(errno);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        double left = deadline - now_seconds();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000)) != 1) break;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// The local addresses (hex, as /proc/net/tcp and tcp6 write them) of the sockets listening on
// port.
std::vector<std::string> listening_addresses(int port) {
    std::vector<std::string> found;
    char port_hex[8];
    snprintf(port_hex, sizeof(port_hex), "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (const std::string& line : lines_of(whole_file(table))) {
            char local[64], remote[64], state[8];
            if (sscanf(line.c_str(), " %*d: %63s %63s %7s", local, remote, state) != 3) continue;
            std::string address = local;
            size_t colon = address.rfind(':');
            if (colon == std::string::npos || address.substr(colon + 1) != port_hex) continue;
            if (std::string(state) == "0A") found.push_back(address.substr(0, colon));
        }
    }
    return found;
}

// The host's IPv4 addresses other than 127.0.0.1: 127.0.0.2 (the loopback network, always
// there) and those of every other interface.
std::vector<std::string> other_host_addresses() {
    std::vector<std::string> addresses = {"127.0.0.2"};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
        if (std::string(text) != "127.0.0.1") addresses.push_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

// A port nothing listens on now.
int free_local_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at;
    memset(&at, 0, sizeof(at));
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(at);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    close(fd);
    return port;
}

class QemuHostSide : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("VMHARBOR_REAL_GUEST")) GTEST_SKIP() << "run by scripts/test.sh realguest";
        task.reset(new TaskRun);
        task->online_timeout = 60;
        task->arguments = {"--hypervisor", "qemu"};
    }

    void use_guest(const std::string& image) {
        ASSERT_EQ(access(image.c_str(), R_OK), 0) << "no reference guest image at " << image;
        task->write_guest(whole_file(image));
    }

    void write_job(int checkpoint_interval, const std::string& more = "") {
        task->write_job(real_guest::job_of_the_reference_guest(checkpoint_interval) +
                        "<allow_software_emulation/>\n" + more);
    }

    // The process id of the VM's QEMU, from its pid file; 0 while there is none.
    int qemu_pid() const { return atoi(task->slot_file(task->vm_name() + "/qemu.pid").c_str()); }

    std::unique_ptr<TaskRun> task;
};

// The web application's port (picked by vmharbor) and a port forward of the job both reach the
// guest's web server from 127.0.0.1, and only there; the client's network suspension takes the
// guest's link down until the resume.
TEST_F(QemuHostSide, PortsAnswerOnLoopbackOnlyAndTheLinkFollowsTheNetworkSuspension) {
    use_guest(kNetworkGuestImage);
    int job_port = free_local_port();
    ASSERT_GT(job_port, 0);
    write_job(600,
              "<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n"
              "<port_forward><host_port>" +
                  std::to_string(job_port) + "</host_port><guest_port>80</guest_port></port_forward>\n");
    // Well after the guest's web server has answered (15-30 s after the first status report),
    // well before its count ends (70 s or more after the web server's start).
    task->actions = {"status+45:network_suspend", "status+55:network_resume"};

    struct PORT_CHECK {
        int port = 0;
        std::string answer, error;
        std::vector<std::string> listening;
        std::vector<std::pair<std::string, std::string>> elsewhere;  // address, what a connection got
    };
    auto checks = std::make_shared<std::vector<PORT_CHECK>>();
    task->when("stderr.txt", "agent: network: web server on port 80", [checks, job_port](TaskRun& run) {
        int web_port = number_after(run.log(), "Detected: Web Application Enabled (http://localhost:");
        for (int port : {web_port, job_port}) {
            PORT_CHECK check;
            check.port = port;
            if (port > 0) {
                check.answer = http_get("127.0.0.1", port, 30, check.error);
                check.listening = listening_addresses(port);
                for (const std::string& address : other_host_addresses()) {
                    int fd = connect_to(address.c_str(), port, 5);
                    check.elsewhere.push_back({address, fd >= 0 ? "connected" : strerror(errno)});
                    if (fd >= 0) close(fd);
                }
            }
            checks->push_back(check);
        }
    });
    // After the resume the web server answers again.
    auto answer_after_resume = std::make_shared<std::string>();
    task->when("stderr.txt", "Enabling network access for VM.", [answer_after_resume](TaskRun& run) {
        int web_port = number_after(run.log(), "Detected: Web Application Enabled (http://localhost:");
        usleep(3000000);  // the guest's link up again
        std::string error;
        *answer_after_resume = http_get("127.0.0.1", web_port, 30, error) + error;
    });

    EXPECT_EQ(task->run(420), 0);
    std::string log = task->log();
    ASSERT_EQ(checks->size(), 2u) << "the guest's web server never started\n" << log;
    int web_port = (*checks)[0].port;
    ASSERT_GT(web_port, 0) << log;
    // Reported as under VirtualBox: the port file and the client's web graphics address.
    EXPECT_TRUE(contains(task->slot_file("vbox_webapi.xml"), "<host_port>" + std::to_string(web_port) + "<"))
        << task->slot_file("vbox_webapi.xml");
    EXPECT_EQ(task->summary()["last_web_graphics_url"], "http://localhost:" + std::to_string(web_port));
    for (const PORT_CHECK& check : *checks) {
        SCOPED_TRACE("host port " + std::to_string(check.port));
        EXPECT_TRUE(
            contains(log, "forwarding host port " + std::to_string(check.port) + " to guest port 80"));
        EXPECT_TRUE(contains(check.answer, kGuestAnswer)) << check.error << "\n" << check.answer;
        // One listening socket, on 127.0.0.1 (0100007F as the kernel's table writes it).
        EXPECT_EQ(check.listening, std::vector<std::string>{"0100007F"});
        for (const auto& other : check.elsewhere) {
            std::printf("port %d at %s: %s\n", check.port, other.first.c_str(), other.second.c_str());
            EXPECT_EQ(other.second, strerror(ECONNREFUSED)) << other.first;
        }
    }

    // The guest saw its link go down after the suspension and up again after the resume.
    size_t disabled = log.find("Disabling network access for VM.");
    ASSERT_NE(disabled, std::string::npos) << log;
    size_t down = log.find("agent: network: link down", disabled);
    ASSERT_NE(down, std::string::npos) << log.substr(disabled);
    size_t enabled = log.find("Enabling network access for VM.", disabled);
    ASSERT_NE(enabled, std::string::npos) << log.substr(disabled);
    EXPECT_LT(down, enabled) << log.substr(disabled);
    EXPECT_NE(log.find("agent: network: link up", enabled), std::string::npos) << log.substr(enabled);
    // Down once before the work's end (the power-off takes it down once more).
    EXPECT_EQ(count_of(log.substr(0, log.find("agent: work done")), "agent: network: link down"), 1) << log;
    EXPECT_TRUE(contains(*answer_after_resume, kGuestAnswer)) << *answer_after_resume;
}

// Under the volunteer's CPU limit QEMU gets about its share of a core, against about a whole core
// without it, while the guest counts on the CPU throughout.
TEST_F(QemuHostSide, TheCpuLimitHoldsQemuToItsShare) {
    // The long count of the network guest: the guest counts through both windows.
    use_guest(kNetworkGuestImage);
    write_job(600);
    const int kLimit = 30;
    // The limit comes with a preference change well after the unlimited window below (the guest
    // counts 12-30 s after the first status report) and goes again after the limited one.
    task->actions = {"status+45:set:cpu_usage_limit=" + std::to_string(kLimit), "status+45:reread",
                     "status+60:set:cpu_usage_limit=100", "status+60:reread"};
    struct WINDOW {
        double share = -1;
        bool limit_applied_by_its_end = false;
        int counts = 0;  // the guest's count lines within the window
    };
    auto unlimited = std::make_shared<WINDOW>(), limited = std::make_shared<WINDOW>();
    const double kWindow = 10;
    auto measure = [this, kWindow](WINDOW& window) {
        int pid = qemu_pid();
        size_t log_before = task->log().size();
        double cpu_before = cpu_seconds_of(pid), wall_before = now_seconds();
        usleep(static_cast<useconds_t>(kWindow * 1e6));
        double cpu_after = cpu_seconds_of(pid), wall_after = now_seconds();
        std::string log = task->log();
        if (pid > 0 && cpu_before >= 0 && cpu_after >= 0)
            window.share = (cpu_after - cpu_before) / (wall_after - wall_before);
        window.limit_applied_by_its_end =
            contains(log, "Setting CPU throttle for VM. (" + std::to_string(kLimit) + "%)");
        window.counts = static_cast<int>(counts_in(log.substr(log_before)).size());
    };
    task->when("stderr.txt", "agent: count 2 of", [unlimited, measure](TaskRun&) { measure(*unlimited); });
    task->when("stderr.txt", "Setting CPU throttle for VM. (" + std::to_string(kLimit) + "%)",
               [limited, measure](TaskRun&) {
                   usleep(1000000);  // the slices under way
                   measure(*limited);
               });

    EXPECT_EQ(task->run(420), 0);
    std::printf("QEMU's CPU share over %.0f s: %.2f without a limit, %.2f under a %d%% limit\n", kWindow,
                unlimited->share, limited->share, kLimit);
    ASSERT_GE(unlimited->share, 0) << "the unlimited window was not measured\n" << task->log();
    ASSERT_GE(limited->share, 0) << "the limited window was not measured\n" << task->log();
    EXPECT_FALSE(unlimited->limit_applied_by_its_end) << "the limit came before the unlimited window ended";
    EXPECT_GE(unlimited->counts, 2) << "the guest was not counting in the unlimited window";
    EXPECT_GE(limited->counts, 1) << "the guest was not counting in the limited window";
    // Wide bounds: a loaded 2-core machine gives an unlimited QEMU less than a core, and the slices
    // are 100 ms long.
    EXPECT_GT(unlimited->share, 0.6);
    EXPECT_LT(limited->share, 0.5);
    EXPECT_LT(limited->share, unlimited->share * 0.6);
}

// vmharbor and the client killed at once, with QEMU under a CPU limit (stopped for most of each
// 100 ms): QEMU ends by itself, leaving no process behind, and the next vmharbor in the slot finds
// the previous QEMU's files, continues from the checkpoint and completes the task.
TEST_F(QemuHostSide, KilledVmharborAndClientLeaveNoQemuAndTheRestartContinues) {
    // The orphaned QEMU comes to this test (a reaper of the same session, as a container's init
    // can be), to be reaped here: the kernel then does not continue a stopped one for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    use_guest(kGuestImage);
    write_job(25);
    // A mapped file for the message segment: it goes with the slot, as a System V segment would
    // not once its client is killed.
    task->settings = {"checkpoint_period=10", "segment=mmap"};
    // Once the client has seen the checkpoint: a low CPU limit, then both processes are killed.
    task->actions = {"checkpoint+0:set:cpu_usage_limit=5", "checkpoint+0:reread"};
    struct KILLED {
        int vmharbor = 0, client = 0, qemu = 0;
    };
    auto killed = std::make_shared<KILLED>();
    task->when("stderr.txt", "Setting CPU throttle for VM. (5%)", [this, killed](TaskRun& run) {
        usleep(500000);  // the slices under way
        std::string client_log = run.slot_file("zarvo_client_log.txt");
        killed->client = number_after(client_log, "event client_start pid=");
        size_t start = client_log.rfind("event app_start");
        if (start != std::string::npos) killed->vmharbor = number_after(client_log.substr(start), "pid=");
        killed->qemu = qemu_pid();
        if (killed->vmharbor > 0) kill(killed->vmharbor, SIGKILL);
        if (killed->client > 0) kill(killed->client, SIGKILL);
    });

    EXPECT_EQ(task->run(300), 128 + SIGKILL);
    ASSERT_GT(killed->qemu, 0) << task->log();
    ASSERT_GT(killed->vmharbor, 0);
    // QEMU ends by itself, within seconds: it comes here (the subreaper) and is reaped.
    double deadline = now_seconds() + 20;
    int status = 0;
    pid_t reaped = 0;
    while (reaped != killed->qemu && now_seconds() < deadline) {
        reaped = waitpid(killed->qemu, &status, WNOHANG);
        if (reaped < 0) break;  // not ours: the test cannot tell
        usleep(100000);
    }
    EXPECT_EQ(reaped, killed->qemu) << "QEMU (process " << killed->qemu << ") did not end within 20 s";
    EXPECT_EQ(task->home_process_count(), 0u) << "a process of the task is left";
    std::string first_log = task->log();

    // The next run: vmharbor finds the previous QEMU's pid file and socket, starts from the
    // checkpoint and completes.
    task->actions.clear();
    EXPECT_EQ(task->run(300), 0);
    EXPECT_EQ(task->summary()["exit_status"], "0");
    EXPECT_EQ(task->summary()["leftover_processes"], "0");
    std::string second_run = task->log().substr(first_log.size());
    EXPECT_TRUE(contains(second_run, "Restore from previously saved snapshot.")) << second_run;
    EXPECT_FALSE(contains(second_run, "agent: booted")) << second_run;
    std::pair<int, int> continued = counts_after_checkpoint(first_log);
    ASSERT_GT(continued.first, 0) << "no checkpoint after the guest had counted\n" << first_log;
    std::vector<int> after = counts_in(second_run);
    ASSERT_FALSE(after.empty()) << second_run;
    EXPECT_GE(after.front(), continued.first) << second_run;
    EXPECT_LE(after.front(), continued.second) << second_run;
    EXPECT_EQ(after.back(), 80) << second_run;
    EXPECT_EQ(task->home_process_count(), 0u);
}

}  // namespace
