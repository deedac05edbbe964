// The QEMU controller with a real QEMU (emulation, no KVM) and a blank disk: the firmware finds
// nothing to boot and waits, which is all that starting, pausing, saving and ending the VM need.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "platform/procs.h"
#include "qemu/qemu_programs.h"
#include "qemu/qemu_vm.h"

namespace {

bool have_qemu() {
    return !qemu::find_program("qemu-system-x86_64").empty() && !qemu::find_program("qemu-img").empty();
}

class QemuVmTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_qemu()) GTEST_SKIP() << "QEMU is not installed (scripts/deps.sh build installs it)";
        char templ[] = "/tmp/qemu_vm_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        slot = templ;
        ASSERT_NE(getcwd(home, sizeof(home)), nullptr);
        ASSERT_EQ(chdir(slot.c_str()), 0);
        std::ofstream image("vm_image.vdi", std::ios::binary);
        image << std::string(1 << 20, '\0');
        image.close();
        ASSERT_EQ(mkdir("shared", 0755), 0);
        image_digest = md5_of_file("vm_image.vdi");
        vm = make_vm();
    }
    void TearDown() override {
        vm.reset();
        if (!slot.empty()) {
            if (chdir(home) != 0) ADD_FAILURE() << "cannot go back";
            std::system(("rm -rf '" + slot + "'").c_str());
        }
    }

    // A controller as a process of the task sets it up.
    std::unique_ptr<qemu::QEMU_VM> make_vm() {
        std::unique_ptr<qemu::QEMU_VM> v(new qemu::QEMU_VM);
        v->accelerator = "tcg";
        v->vm_base_name = "zarvo_test";
        v->disk_image_file = "vm_image.vdi";
        v->memory_size_mb = 32;
        v->vm_cpu_count = "1";
        v->enable_shared_directory = true;
        v->enable_network = true;
        v->enable_floppyio = true;
        v->floppy_image_file = "vm_floppy.img";
        v->minimum_checkpoint_interval = 600;
        EXPECT_EQ(v->prepare_environment(), 0);
        return v;
    }

    std::string md5_of_file(const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return md5_string(text.str());
    }

    std::vector<std::string> snapshots() {
        std::string output;
        EXPECT_EQ(
            qemu::run_program({"qemu-img", "info", "-U", "--output=json", slot + "/zarvo_test/disk.qcow2"},
                              60, output),
            0);
        nlohmann::json info = nlohmann::json::parse(output, nullptr, false);
        std::vector<std::string> names;
        if (info.is_object() && info.contains("snapshots"))
            for (auto& s : info["snapshots"]) names.push_back(s.value("name", std::string()));
        return names;
    }

    std::string slot;
    char home[4096];
    std::string image_digest;
    std::unique_ptr<qemu::QEMU_VM> vm;
};

TEST_F(QemuVmTest, RunsPausesCheckpointsAndSavesOnStop) {
    EXPECT_EQ(vm->hypervisor_version.compare(0, 6, "QEMU ("), 0) << vm->hypervisor_version;
    ASSERT_EQ(vm->run_vm(false), 0);
    EXPECT_TRUE(vm->machine_file_exists());
    EXPECT_GT(vm->vm_process_id, 0);
    EXPECT_TRUE(vm->guest_boots_afresh);
    // The floppy channel is a drive QEMU takes: a 1.44 MB image with the channel at its start.
    struct stat st;
    ASSERT_EQ(stat("vm_floppy.img", &st), 0);
    EXPECT_EQ(st.st_size, qemu::FLOPPY_DRIVE_BYTES);

    // Each poll that reads the state counts, so that the driver's waits know fresh flags.
    uint32_t reads = vm->state_reads;
    vm->poll_state(true);
    EXPECT_EQ(vm->state_reads, reads + 1);
    EXPECT_TRUE(vm->online);
    EXPECT_FALSE(vm->vm_suspended);
    ASSERT_EQ(vm->pause_vm(), 0);
    vm->poll_state(false);
    EXPECT_TRUE(vm->online);
    EXPECT_TRUE(vm->vm_suspended);
    ASSERT_EQ(vm->resume_vm(), 0);
    vm->poll_state(false);
    EXPECT_FALSE(vm->vm_suspended);
    EXPECT_EQ(vm->set_network_enabled(false), 0);
    EXPECT_TRUE(vm->vm_network_suspended);
    EXPECT_EQ(vm->set_network_enabled(true), 0);

    // One checkpoint is kept: the last.
    ASSERT_EQ(vm->take_snapshot(12.9), 0);
    EXPECT_FALSE(vm->vm_suspended);
    ASSERT_EQ(vm->take_snapshot(30), 0);
    vm->poll_state(false);
    EXPECT_TRUE(vm->online);
    EXPECT_FALSE(vm->vm_suspended);
    EXPECT_GT(vm->measure_vm_cpu_time(), 0);

    int pid = vm->vm_process_id;
    ASSERT_EQ(vm->stop_vm(), 0);
    EXPECT_FALSE(vm->online);
    EXPECT_FALSE(process_exists(pid));  // ended and reaped
    std::vector<std::string> names = snapshots();
    EXPECT_EQ(names, (std::vector<std::string>{"zarvo_30", "saved_state"}));
    // The job's image is only ever read.
    EXPECT_EQ(md5_of_file("vm_image.vdi"), image_digest);

    // The next process of the task continues from the saved state, which is then used up.
    vm = make_vm();
    ASSERT_EQ(vm->run_vm(false), 0);
    EXPECT_FALSE(vm->guest_boots_afresh) << "the guest went on from its saved state";
    vm->poll_state(false);
    EXPECT_TRUE(vm->online);
    EXPECT_EQ(vm->poweroff_vm(), 0);
    EXPECT_EQ(snapshots(), (std::vector<std::string>{"zarvo_30"}));

    // A process that restores the checkpoint discards a state saved since.
    // (Powered off, with no snapshot restored, the guest boots afresh.)
    vm = make_vm();
    ASSERT_EQ(vm->run_vm(false), 0);
    EXPECT_TRUE(vm->guest_boots_afresh);
    ASSERT_EQ(vm->stop_vm(), 0);
    EXPECT_EQ(snapshots().size(), 2u);
    vm = make_vm();
    EXPECT_TRUE(vm->has_current_snapshot());
    ASSERT_EQ(vm->run_vm(true), 0);
    EXPECT_FALSE(vm->guest_boots_afresh);
    vm->poll_state(false);
    EXPECT_TRUE(vm->online);
    EXPECT_EQ(snapshots(), (std::vector<std::string>{"zarvo_30"}));

    vm->teardown_vm();
    EXPECT_FALSE(vm->machine_file_exists());
    EXPECT_NE(access("zarvo_test", F_OK), 0);
    EXPECT_EQ(md5_of_file("vm_image.vdi"), image_digest);
}

// A boot sector that waits two seconds (BIOS wait service) and then powers the machine off
// through the ACPI power management port the firmware set up (PIIX4, PM1a control at 0x604).
std::string powering_off_disk() {
    const unsigned char code[] = {0xB4, 0x86, 0xB9, 0x1E, 0x00, 0xBA, 0x80, 0x84, 0xCD, 0x15,  // wait 2 s
                                  0xBA, 0x04, 0x06, 0xB8, 0x00, 0x20, 0xEF,                    // S5
                                  0xF4, 0xEB, 0xFD};
    std::string disk(1 << 20, '\0');
    disk.replace(0, sizeof(code), reinterpret_cast<const char*>(code), sizeof(code));
    disk[510] = '\x55';
    disk[511] = '\xAA';
    return disk;
}

// A guest that keeps its processor busy (jmp $).
std::string spinning_disk() {
    std::string disk(1 << 20, '\0');
    disk[0] = '\xEB';
    disk[1] = '\xFE';
    disk[510] = '\x55';
    disk[511] = '\xAA';
    return disk;
}

// The state letter of /proc/<pid>/stat ('T' while stopped).
char process_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

// The CPU limit holds QEMU to its share however busy the guest is, and lifting it leaves QEMU
// running, not stopped.
TEST_F(QemuVmTest, TheCpuLimitHoldsQemuToItsShare) {
    std::ofstream("vm_image.vdi", std::ios::binary) << spinning_disk();
    vm = make_vm();
    ASSERT_EQ(vm->run_vm(false), 0);
    ASSERT_EQ(vm->set_cpu_throttle(20), 0);
    usleep(500000);
    double cpu_before = vm->measure_vm_cpu_time(), wall_before = wall_time();
    usleep(3000000);
    double share = (vm->measure_vm_cpu_time() - cpu_before) / (wall_time() - wall_before);
    EXPECT_LT(share, 0.45) << "QEMU used " << share * 100 << "% of a core under a 20% limit";
    // A pause and resume through QMP still work while QEMU runs in slices.
    ASSERT_EQ(vm->pause_vm(), 0);
    ASSERT_EQ(vm->resume_vm(), 0);
    ASSERT_EQ(vm->set_cpu_throttle(100), 0);
    EXPECT_NE(process_state(vm->vm_process_id), 'T');
    ASSERT_EQ(vm->set_cpu_throttle(50), 0);
    int pid = vm->vm_process_id;
    EXPECT_EQ(vm->poweroff_vm(), 0);  // also ends a QEMU held in a slice
    EXPECT_FALSE(process_exists(pid));
}

// How QEMU ended tells a crashed VM from a stopped one.
TEST_F(QemuVmTest, AKilledQemuIsACrashAndAGuestPowerOffIsAStop) {
    struct Case {
        const char* name;
        int signal;  // 0: the guest powers off by itself
        bool crashed;
    };
    for (const Case& c :
         {Case{"killed", SIGKILL, true}, Case{"terminated", SIGTERM, true}, Case{"powered off", 0, false}}) {
        SCOPED_TRACE(c.name);
        if (!c.signal) std::ofstream("vm_image.vdi", std::ios::binary) << powering_off_disk();
        vm = make_vm();
        vm->deregister_vm(false);
        ASSERT_EQ(vm->run_vm(false), 0);
        vm->poll_state(false);
        ASSERT_TRUE(vm->online);
        if (c.signal) {
            ASSERT_EQ(kill(vm->vm_process_id, c.signal), 0);
        }
        for (int i = 0; i < 200 && vm->online; ++i) {
            usleep(50000);
            vm->poll_state(true);
        }
        EXPECT_FALSE(vm->online);
        EXPECT_EQ(vm->crashed, c.crashed);
        EXPECT_FALSE(vm->stuck) << "an ended QEMU is no guest in a fatal state";
        // How it ended is known: QEMU is this process's child.
        int word = vm->vm_process_wait_status;
        ASSERT_GE(word, 0);
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(word) && WTERMSIG(word) == SIGKILL) << word;
        } else {
            EXPECT_TRUE(WIFEXITED(word)) << word;
        }
        uint32_t reads = vm->state_reads;
        vm->poll_state(false);
        EXPECT_EQ(vm->state_reads, reads + 1) << "an ended QEMU is a state read too";
    }
}

// A vmharbor that died leaves its QEMU behind (here: the controller goes without a word, its
// connection closed); the next process finds it by its pid file and powers it off before its own
// start, also when the dead process's CPU limit left it stopped.
TEST_F(QemuVmTest, AQemuLeftByAnEarlierProcessIsEndedBeforeTheStart) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "left stopped" : "left running");
        vm = make_vm();
        ASSERT_EQ(vm->run_vm(false), 0);
        int old_pid = vm->vm_process_id;
        if (stopped) {
            ASSERT_EQ(kill(old_pid, SIGSTOP), 0);
        }
        vm.reset();
        vm = make_vm();
        ASSERT_EQ(vm->run_vm(false), 0);
        EXPECT_NE(vm->vm_process_id, old_pid);
        std::ifstream cmdline("/proc/" + std::to_string(old_pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("qemu-system"), std::string::npos) << "the earlier QEMU still runs";
        vm->poll_state(false);
        EXPECT_TRUE(vm->online);
        EXPECT_EQ(vm->poweroff_vm(), 0);
    }
}

// QEMU that cannot have the VM's memory ends at once: the start fails, and the log shows why, as
// the driver's launch failure checks read it (a temporary exit, as for VirtualBox).
TEST_F(QemuVmTest, AStartWithoutTheHostsMemoryFailsAndSaysSo) {
    vm->memory_size_mb = 64000000;  // 64 TB
    EXPECT_NE(vm->run_vm(false), 0);
    EXPECT_TRUE(vm->log_shows_host_out_of_memory());
    vm->poll_state(false);
    EXPECT_FALSE(vm->online);
}

TEST_F(QemuVmTest, ArgumentsFollowTheJob) {
    vm->vm_name = "zarvo_test";
    vm->pf_guest_port = 80;
    vm->pf_host_port = 40123;
    VBOX_PORT_FORWARD rule;
    rule.host_port = 40200;
    rule.guest_port = 22;
    rule.nports = 2;
    vm->port_forwards.push_back(rule);
    std::vector<std::string> args = vm->qemu_arguments();
    auto has = [&](const std::string& part) {
        return std::any_of(args.begin(), args.end(),
                           [&](const std::string& a) { return a.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("hostfwd=tcp:127.0.0.1:40123-:80"));
    EXPECT_TRUE(has("hostfwd=tcp:127.0.0.1:40200-:22"));
    EXPECT_TRUE(has("hostfwd=tcp:127.0.0.1:40201-:23"));
    EXPECT_TRUE(has("mount_tag=shared"));
    EXPECT_TRUE(has("if=floppy"));
    EXPECT_TRUE(has("-accel"));
    EXPECT_FALSE(has("-vnc"));
    // The remote desktop listens on the loopback interface only.
    vm->enable_remotedesktop = true;
    vm->remote_desktop_port = 5907;
    args = vm->qemu_arguments();
    EXPECT_TRUE(has("127.0.0.1:7")) << "VNC display 7 is port 5907";
    // A slot path with a comma stays one option value.
    vm->floppy_image_file = "a,b.img";
    args = vm->qemu_arguments();
    EXPECT_TRUE(has("a,,b.img"));
}

}  // namespace
