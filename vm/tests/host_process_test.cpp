// The controller's view of the VM process: id, exit status, CPU time,
// priority, and the base operations that start processes or use the floppy.
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "floppy/floppy_io.h"
#include "platform/errors.h"
#include "stand_in_fixture.h"
#include "vm/vbox_vm.h"

namespace {

class VmProcessTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        vm.clock = &test_clock;
    }
    void TearDown() override {
        for (pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (pid_t orphan : orphans) kill(orphan, SIGKILL);
        StandInTest::TearDown();
    }

    // A child that sleeps until it is killed.
    pid_t start_sleeper() {
        pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        children.push_back(child);
        return child;
    }

    void write_vm_log(const std::string& text) {
        std::string logs = slot_dir + "/" + vm.vm_base_name + "/Logs";
        ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
        std::ofstream(logs + "/VBox.log") << text;
    }

    vboxmanage::VBOX_VM vm;
    std::vector<pid_t> children;
    std::vector<pid_t> orphans;  // grandchildren, killed but not ours to reap
};

TEST_F(VmProcessTest, ProcessIdIsReadFromTheVmLog) {
    vm.vm_base_name = "zarvo_pid";
    EXPECT_EQ(vm.find_vm_process_id(), E_NOT_FOUND) << "no log yet";
    write_vm_log(
        "00:00:00.000100 VirtualBox VM 4.3.12 r93733 linux.amd64\n"
        "00:00:00.000200 Process ID: 4242\n00:00:00.000300 Package type: LINUX\n");
    EXPECT_EQ(vm.find_vm_process_id(), 0);
    EXPECT_EQ(vm.vm_process_id, 4242);

    vboxmanage::VBOX_VM other;
    other.vm_base_name = "zarvo_pid";
    write_vm_log("00:00:00.000200 Process ID:   \n");
    EXPECT_EQ(other.find_vm_process_id(), E_NOT_FOUND);
    EXPECT_EQ(other.vm_process_id, 0);
}

TEST_F(VmProcessTest, ExitStatusOfAReapableProcessOtherwiseZero) {
    int status = -1;
    vm.vm_process_id = 0x7ffffff0;  // no such process
    EXPECT_EQ(vm.get_vm_exit_status(status), 0);
    EXPECT_EQ(status, 0);

    pid_t child = fork();
    if (child == 0) _exit(3);
    siginfo_t info;
    // Wait until the child has ended without reaping it.
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    vm.vm_process_id = 0;
    EXPECT_EQ(vm.get_vm_exit_status(status), 0);
    EXPECT_EQ(status, 0) << "an unknown VM process must not reap other children";
    vm.vm_process_id = child;
    EXPECT_EQ(vm.get_vm_exit_status(status), 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(VmProcessTest, CpuTimeNeverDecreases) {
    vm.vm_cpu_seconds = 5;
    vm.vm_process_id = 0x7ffffff0;  // gone: measures 0
    EXPECT_EQ(vm.measure_vm_cpu_time(), 5);

    vboxmanage::VBOX_VM self;
    self.vm_process_id = getpid();
    // Enough CPU time for a few clock ticks, however fast the machine.
    struct timespec used;
    volatile double sink = 0;
    do {
        for (int i = 0; i < 100000; ++i) sink += i * 0.5;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    } while (used.tv_sec == 0 && used.tv_nsec < 50000000);
    double first = self.measure_vm_cpu_time();
    EXPECT_GT(first, 0);
    EXPECT_EQ(self.vm_cpu_seconds, first);
    self.vm_process_id = 0x7ffffff0;
    EXPECT_EQ(self.measure_vm_cpu_time(), first);
}

TEST_F(VmProcessTest, LowPriorityAppliesToTheVmProcessOnly) {
    EXPECT_EQ(vm.set_low_priority(), 0) << "no process yet";
    EXPECT_EQ(vm.set_normal_priority(), 0);
    int own_nice = getpriority(PRIO_PROCESS, 0);

    vm.vm_process_id = start_sleeper();
    EXPECT_EQ(vm.set_low_priority(), 0);
    EXPECT_EQ(getpriority(PRIO_PROCESS, vm.vm_process_id), 10);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own_nice);
}

// Threads of `pid` by id, from /proc.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> threads;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir) return threads;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(atoi(entry->d_name)));
    }
    closedir(dir);
    return threads;
}

void* sleep_forever(void*) {
    for (;;) pause();
    return nullptr;
}

// A VM process as a hypervisor makes one: virtual-CPU threads started before
// its priority is set, and a child process with threads of its own.
TEST_F(VmProcessTest, PriorityReachesEveryThreadOfTheVmProcessAndItsChildren) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t vm_process = fork();
    ASSERT_GE(vm_process, 0);
    if (vm_process == 0) {
        auto start_threads = [](int count) {
            for (int i = 0; i < count; ++i) {
                pthread_t thread;
                if (pthread_create(&thread, nullptr, sleep_forever, nullptr) != 0) _exit(1);
            }
        };
        start_threads(3);
        pid_t helper = fork();
        if (helper == 0) {
            start_threads(2);
            pid_t self = getpid();
            if (write(ready[1], &self, sizeof self) != sizeof self) _exit(1);
            sleep_forever(nullptr);
        }
        sleep_forever(nullptr);
    }
    children.push_back(vm_process);
    close(ready[1]);
    pid_t helper = 0;
    ASSERT_EQ(read(ready[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(ready[0]);
    orphans.push_back(helper);
    ASSERT_EQ(threads_of(vm_process).size(), 4u);
    ASSERT_EQ(threads_of(helper).size(), 3u);

    vm.vm_process_id = vm_process;
    ASSERT_EQ(vm.set_low_priority(), 0);
    for (pid_t process : {vm_process, helper}) {
        for (pid_t thread : threads_of(process)) {
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), 10)
                << "thread " << thread << " of " << process;
        }
    }
    // Back to normal takes privilege (root here, as in CI); without it the kernel refuses.
    if (geteuid() != 0) return;
    ASSERT_EQ(vm.set_normal_priority(), 0);
    for (pid_t process : {vm_process, helper}) {
        for (pid_t thread : threads_of(process)) {
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), 0)
                << "thread " << thread << " of " << process;
        }
    }
}

TEST_F(VmProcessTest, FloppyMessagesNeedTheChannelAndTheFlag) {
    EXPECT_EQ(vm.send_to_floppy("hello"), 1);
    std::string data = "unchanged";
    EXPECT_EQ(vm.receive_from_floppy(data), 1);
    EXPECT_EQ(data, "unchanged");

    vm.floppy = new FloppyIONS::FloppyIO("floppy.img");
    ASSERT_TRUE(vm.floppy->ready());
    EXPECT_EQ(vm.send_to_floppy("hello"), 1) << "floppy I/O is not enabled";

    vm.enable_floppyio = true;
    EXPECT_EQ(vm.send_to_floppy("hello guest"), 0);
    FloppyIONS::FloppyIO guest("floppy.img",
                               FloppyIONS::F_GUEST | FloppyIONS::F_NOCREATE | FloppyIONS::F_NORESET);
    EXPECT_EQ(guest.receive(), "hello guest");
    guest.send("hello host");
    EXPECT_EQ(vm.receive_from_floppy(data), 0);
    EXPECT_EQ(data, "hello host");
}

TEST_F(VmProcessTest, WorkingDirectoryIsTheSlot) {
    std::string dir;
    EXPECT_TRUE(vm.get_working_directory(dir));
    char real[4096];
    ASSERT_NE(realpath(slot_dir.c_str(), real), nullptr);
    EXPECT_EQ(dir, real);
    // A slot deeper than 256 bytes, and one deeper than PATH_MAX, keep their whole path.
    std::string expected = real;
    for (size_t length : {size_t(255), size_t(300), size_t(5000)}) {
        SCOPED_TRACE(length);
        while (expected.size() < length) {
            std::string part(std::min<size_t>(200, length - expected.size() + 1), 'd');
            ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
            ASSERT_EQ(chdir(part.c_str()), 0);
            expected += "/" + part;
        }
        EXPECT_TRUE(vm.get_working_directory(dir));
        EXPECT_EQ(dir, expected);
    }
    ASSERT_EQ(chdir(real), 0);
}

TEST_F(VmProcessTest, MachineFileIsLookedForInTheVmFolder) {
    vm.vm_base_name = "zarvo_machine";
    EXPECT_FALSE(vm.machine_file_exists());
    ASSERT_EQ(mkdir("zarvo_machine", 0700), 0);
    std::ofstream("zarvo_machine/other.vbox") << "<VirtualBox/>";
    EXPECT_FALSE(vm.machine_file_exists());
    std::ofstream("zarvo_machine/zarvo_machine.vbox") << "<VirtualBox/>";
    EXPECT_TRUE(vm.machine_file_exists());
}

TEST_F(VmProcessTest, ServiceLaunchIsNotSupported) { EXPECT_EQ(vm.launch_service(), E_EXEC); }

TEST_F(VmProcessTest, VmProcessLaunchRecordsItsCommandLine) {
    vm.vm_name = "zarvo_launch";
    struct {
        bool headless;
        const char* command_line;
    } cases[] = {
        {true, "VboxHeadless.exe --startvm zarvo_launch --vrde config"},
        {false, "VirtualBox.exe --startvm zarvo_launch --no-startvm-errormsgbox"},
    };
    for (const auto& c : cases) {
        vm.headless = c.headless;
        vm.vm_process_id = 0;
        EXPECT_EQ(vm.launch_vm_process(), 0);
        ASSERT_GT(vm.vm_process_id, 0);
        // Neither program exists here: the child ends with the exec error.
        int status = 0;
        ASSERT_EQ(waitpid(vm.vm_process_id, &status, 0), vm.vm_process_id);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), ENOENT);
        std::string trace = slot_file("vbox_trace.txt");
        EXPECT_NE(trace.find(std::string("\nCommand: ") + c.command_line + "\nExit Code: 0\nOutput:\n\n"),
                  std::string::npos)
            << trace;
        EXPECT_NE(slot_file("vbox_replay.txt").find(std::string(c.command_line) + "\n"), std::string::npos);
    }
}

}  // namespace
