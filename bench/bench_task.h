// One vmharbor task for the benchmark: a fresh slot directory and VirtualBox
// home, the VBoxManage stand-in first on PATH, a guest script as the disk
// image, and this process as the client on a mapped message segment.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CLIENT_SHM;

class BENCH_TASK {
public:
    // under_qemu: vmharbor runs the VM itself under QEMU (--hypervisor qemu, emulation allowed),
    // with a disk whose boot sector halts the processor for good.
    explicit BENCH_TASK(const std::string& bin_dir, bool under_qemu = false);
    ~BENCH_TASK();  // ends the task and its VM, removes both directories unless kept
    BENCH_TASK(const BENCH_TASK&) = delete;
    BENCH_TASK& operator=(const BENCH_TASK&) = delete;

    bool prepare(std::string& error);
    bool start(std::string& error);
    // Waits until `count` status messages have arrived; false after `timeout` s or when the task ended.
    bool wait_for_status(int count, double timeout);
    bool running() const;
    // Status messages received from vmharbor so far (one a monitoring pass).
    int status_count() const { return status_count_; }
    void send_request(const std::string& message);
    // Waits until the command log has an invocation whose kind is `kind`;
    // its position in the log (from 0), or -1 after `timeout` s.
    long wait_for_command(const std::string& kind, double timeout);

    pid_t pid() const { return pid_; }
    const std::string& slot() const { return slot_; }
    const std::string& home() const { return home_; }
    std::string vm_name() const;  // from the VM's folder in the slot
    // The environment vmharbor runs with (also used for the baseline).
    const std::vector<std::string>& environment() const { return environment_; }
    double started_at() const { return started_at_; }
    void keep_directories() { keep_ = true; }

private:
    void drain_channels();
    void end_task();

    std::string bin_dir_, slot_, home_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    CLIENT_SHM* shm_ = nullptr;
    std::thread drainer_;
    std::atomic<bool> stop_drainer_{false};
    std::atomic<int> status_count_{0};
    double started_at_ = 0;
    bool keep_ = false;
    bool under_qemu_ = false;
};

double now_seconds();
