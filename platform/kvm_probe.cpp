#include "platform/kvm_probe.h"

#include <fcntl.h>
#include <linux/kvm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Where the probe guest's code sits in its memory, and what it does before it halts: counts ecx
// down from 16M (a few milliseconds on a KVM that runs guests, seconds where every guest
// instruction traps to the host, as under a nested KVM without the processor's feature), then
// mov ax, 0x1234; hlt.
const uint64_t CODE_ADDRESS = 0x1000;
const unsigned char CODE[] = {
    0x66, 0xb9, 0x00, 0x00, 0x00, 0x01,  // mov ecx, 0x1000000
    0x66, 0x49,                          // dec ecx
    0x75, 0xfc,                          // jnz back to the dec
    0xb8, 0x34, 0x12,                    // mov ax, 0x1234
    0xf4,                                // hlt
};
const uint64_t EXPECTED_AX = 0x1234;
const size_t GUEST_MEMORY = 0x2000;

// What the child reports through its pipe: the step that ended the probe and its errno or value.
enum STEP : int32_t {
    STEP_OPEN = 1,
    STEP_API_VERSION,
    STEP_CREATE_VM,
    STEP_MEMORY,
    STEP_VCPU,
    STEP_REGISTERS,
    STEP_RUN,
    STEP_EXIT_REASON,
    STEP_RESULT,
    STEP_HALTED,
};

struct REPORT {
    int32_t step;
    int32_t error;  // errno of the failed call, or the exit reason / register value
};

// Runs in the forked child: only system calls from here on, no allocation.
[[noreturn]] void run_probe_guest(const char* device, int out) {
    auto report = [out](int32_t step, int32_t error) {
        REPORT r = {step, error};
        ssize_t ignored = write(out, &r, sizeof r);
        (void)ignored;
        _exit(0);
    };
    int kvm = open(device, O_RDWR | O_CLOEXEC);
    if (kvm < 0) report(STEP_OPEN, errno);
    int version = ioctl(kvm, KVM_GET_API_VERSION, 0);
    if (version != KVM_API_VERSION) report(STEP_API_VERSION, version < 0 ? errno : 0);
    int vm = ioctl(kvm, KVM_CREATE_VM, 0);
    if (vm < 0) report(STEP_CREATE_VM, errno);
    void* memory = mmap(nullptr, GUEST_MEMORY, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) report(STEP_MEMORY, errno);
    memcpy(static_cast<unsigned char*>(memory) + CODE_ADDRESS, CODE, sizeof CODE);
    struct kvm_userspace_memory_region region;
    memset(&region, 0, sizeof region);
    region.guest_phys_addr = 0;
    region.memory_size = GUEST_MEMORY;
    region.userspace_addr = reinterpret_cast<uintptr_t>(memory);
    if (ioctl(vm, KVM_SET_USER_MEMORY_REGION, &region) < 0) report(STEP_MEMORY, errno);
    int vcpu = ioctl(vm, KVM_CREATE_VCPU, 0);
    if (vcpu < 0) report(STEP_VCPU, errno);
    int run_size = ioctl(kvm, KVM_GET_VCPU_MMAP_SIZE, 0);
    if (run_size <= 0) report(STEP_VCPU, errno);
    void* run_area =
        mmap(nullptr, static_cast<size_t>(run_size), PROT_READ | PROT_WRITE, MAP_SHARED, vcpu, 0);
    if (run_area == MAP_FAILED) report(STEP_VCPU, errno);
    struct kvm_run* run = static_cast<struct kvm_run*>(run_area);
    struct kvm_sregs sregs;
    if (ioctl(vcpu, KVM_GET_SREGS, &sregs) < 0) report(STEP_REGISTERS, errno);
    sregs.cs.base = 0;
    sregs.cs.selector = 0;
    if (ioctl(vcpu, KVM_SET_SREGS, &sregs) < 0) report(STEP_REGISTERS, errno);
    struct kvm_regs regs;
    memset(&regs, 0, sizeof regs);
    regs.rip = CODE_ADDRESS;
    regs.rflags = 0x2;
    if (ioctl(vcpu, KVM_SET_REGS, &regs) < 0) report(STEP_REGISTERS, errno);
    for (;;) {
        if (ioctl(vcpu, KVM_RUN, 0) < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            report(STEP_RUN, errno);
        }
        if (run->exit_reason != KVM_EXIT_HLT)
            report(STEP_EXIT_REASON, static_cast<int32_t>(run->exit_reason));
        if (ioctl(vcpu, KVM_GET_REGS, &regs) < 0) report(STEP_REGISTERS, errno);
        if ((regs.rax & 0xffff) != EXPECTED_AX || regs.rcx != 0)
            report(STEP_RESULT, static_cast<int32_t>(regs.rax & 0xffff));
        report(STEP_HALTED, 0);
    }
}

double monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Ends the child and reaps it; a child stuck in the kernel past a short wait is left behind.
void end_child(pid_t child) {
    kill(child, SIGKILL);
    double deadline = monotonic_now() + 2;
    while (waitpid(child, nullptr, WNOHANG) == 0 && monotonic_now() < deadline) usleep(10000);
}

std::string call_failed(const char* call, int error) { return std::string(call) + ": " + strerror(error); }

KVM_PROBE outcome_of(const REPORT& r, const std::string& device) {
    KVM_PROBE p;
    switch (r.step) {
        case STEP_HALTED:
            p.result = KVM_PROBE_RESULT::WORKS;
            p.detail = "a probe guest ran to its halt";
            return p;
        case STEP_OPEN:
            p.result = kvm_open_failure(r.error);
            p.detail = call_failed(("open " + device).c_str(), r.error);
            return p;
        case STEP_CREATE_VM:
            p.result = kvm_create_vm_failure(r.error);
            p.detail = call_failed("KVM_CREATE_VM", r.error);
            return p;
        case STEP_API_VERSION:
            p.result = KVM_PROBE_RESULT::NO_GUEST_RUN;
            p.detail =
                r.error ? call_failed("KVM_GET_API_VERSION", r.error) : "KVM_GET_API_VERSION: not version 12";
            return p;
        case STEP_EXIT_REASON:
            p.result = KVM_PROBE_RESULT::NO_GUEST_RUN;
            p.detail = "the probe guest stopped with KVM exit reason " + std::to_string(r.error) +
                       " instead of its halt";
            return p;
        case STEP_RESULT:
            p.result = KVM_PROBE_RESULT::NO_GUEST_RUN;
            p.detail = "the probe guest halted with a wrong result (" + std::to_string(r.error) + ")";
            return p;
        default:
            p.result = KVM_PROBE_RESULT::NO_GUEST_RUN;
            static const char* const calls[] = {
                "", "", "", "", "setting up guest memory", "KVM_CREATE_VCPU", "setting registers", "KVM_RUN"};
            p.detail = call_failed(r.step >= 0 && r.step < 8 ? calls[r.step] : "probe", r.error);
            return p;
    }
}

}  // namespace

const char* kvm_probe_result_name(KVM_PROBE_RESULT result) {
    switch (result) {
        case KVM_PROBE_RESULT::WORKS:
            return "works";
        case KVM_PROBE_RESULT::MISSING:
            return "missing";
        case KVM_PROBE_RESULT::NO_PERMISSION:
            return "no permission";
        case KVM_PROBE_RESULT::BUSY:
            return "held by another hypervisor";
        case KVM_PROBE_RESULT::NO_GUEST_RUN:
            return "runs no guest";
    }
    return "unknown";
}

KVM_PROBE_RESULT kvm_open_failure(int error) {
    if (error == EACCES || error == EPERM) return KVM_PROBE_RESULT::NO_PERMISSION;
    if (error == EBUSY) return KVM_PROBE_RESULT::BUSY;
    // ENOENT (no device node), ENXIO and ENODEV (a node without KVM behind it), and the rest.
    return KVM_PROBE_RESULT::MISSING;
}

KVM_PROBE_RESULT kvm_create_vm_failure(int error) {
    // The processor's virtualization feature is taken: another hypervisor's module runs VMs.
    if (error == EBUSY) return KVM_PROBE_RESULT::BUSY;
    if (error == EACCES || error == EPERM) return KVM_PROBE_RESULT::NO_PERMISSION;
    return KVM_PROBE_RESULT::NO_GUEST_RUN;
}

KVM_PROBE probe_kvm(const std::string& device_path, double time_limit) {
    KVM_PROBE p;
    p.result = KVM_PROBE_RESULT::NO_GUEST_RUN;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        p.detail = call_failed("pipe", errno);
        return p;
    }
    pid_t child = fork();
    if (child < 0) {
        p.detail = call_failed("fork", errno);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return p;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        run_probe_guest(device_path.c_str(), pipe_ends[1]);
    }
    close(pipe_ends[1]);
    REPORT r = {0, 0};
    size_t got = 0;
    double deadline = monotonic_now() + time_limit;
    for (;;) {
        double left = deadline - monotonic_now();
        if (left <= 0) break;
        struct pollfd pfd = {pipe_ends[0], POLLIN, 0};
        int n = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t k = read(pipe_ends[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<size_t>(k);
        if (got == sizeof r) break;
    }
    close(pipe_ends[0]);
    end_child(child);
    if (got == sizeof r) return outcome_of(r, device_path);
    char limit[32];
    snprintf(limit, sizeof limit, "%g", time_limit);
    p.detail = got == 0 && monotonic_now() >= deadline
                   ? std::string("the probe guest did not reach its halt within ") + limit + " seconds"
                   : std::string("the probe ended without a word");
    return p;
}
