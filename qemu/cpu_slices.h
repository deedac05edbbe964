// The CPU limit of a QEMU process: it runs percent of every 100 ms and is stopped (SIGSTOP) for
// the rest, from a thread of this program. QEMU has no limit of its own, and a cgroup's cpu.max
// needs a cgroup of its own that a task started by the client may not create.
#ifndef VMHARBOR_QEMU_CPU_SLICES_H
#define VMHARBOR_QEMU_CPU_SLICES_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qemu {

class CPU_SLICES {
public:
    CPU_SLICES() = default;
    ~CPU_SLICES();
    CPU_SLICES(const CPU_SLICES&) = delete;
    CPU_SLICES& operator=(const CPU_SLICES&) = delete;

    // Holds pid to percent (1-99) of its time; 100 or more lets it run freely.
    void limit(int pid, int percent);
    // Lets the process run freely (continued, if it was stopped) and ends the thread.
    void release();
    int percent() const { return percent_; }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    int pid_ = 0;
    int percent_ = 100;
    bool ending_ = false;
};

}  // namespace qemu

#endif  // VMHARBOR_QEMU_CPU_SLICES_H
