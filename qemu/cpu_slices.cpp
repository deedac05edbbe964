#include "qemu/cpu_slices.h"

#include <signal.h>

#include <chrono>

namespace qemu {

CPU_SLICES::~CPU_SLICES() { release(); }

void CPU_SLICES::limit(int pid, int percent) {
    if (pid <= 0 || percent >= 100) {
        release();
        return;
    }
    if (percent < 1) percent = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_ > 0 && pid_ != pid) ::kill(pid_, SIGCONT);
        pid_ = pid;
        percent_ = percent;
        ending_ = false;
    }
    changed_.notify_all();
    if (!thread_.joinable()) thread_ = std::thread(&CPU_SLICES::run, this);
}

void CPU_SLICES::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
    percent_ = 100;
}

void CPU_SLICES::run() {
    // The thread takes no signal meant for the program.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        int pid = pid_, on = percent_;
        ::kill(pid, SIGCONT);
        changed_.wait_for(lock, std::chrono::milliseconds(on), [&] { return ending_; });
        if (ending_) break;
        ::kill(pid, SIGSTOP);
        changed_.wait_for(lock, std::chrono::milliseconds(100 - on), [&] { return ending_; });
    }
    ::kill(pid_, SIGCONT);
}

}  // namespace qemu
