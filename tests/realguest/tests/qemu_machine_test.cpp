// The stand-in's QEMU machine driven by VBoxManage commands alone, with the reference guest: a
// saved state keeps the guest's memory, and a snapshot QEMU cannot take (the guest holds its 9p
// share mounted) fails the way VirtualBox's failed snapshot does, leaving the VM running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/hypervisor/tests/sim_fixture.h"

namespace {

using simtest::exists;
using simtest::q;
using simtest::read_file;
using simtest::write_file;

const std::string kGuestDir = VMHARBOR_GUEST_DIR;

std::vector<int> counts_in(const std::string& text) {
    std::vector<int> counts;
    const std::string marker = "agent: count ";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        counts.push_back(atoi(text.c_str() + at + marker.size()));
    return counts;
}

class QemuMachine : public simtest::SimTest {
protected:
    void SetUp() override {
        // Only the realguest stage runs these (VMHARBOR_REAL_GUEST=1, after building the image).
        if (!getenv("VMHARBOR_REAL_GUEST")) GTEST_SKIP() << "run by scripts/test.sh realguest";
        ASSERT_EQ(access((kGuestDir + "/guest.iso").c_str(), R_OK), 0)
            << "no reference guest image in " << kGuestDir;
        SimTest::SetUp();
    }

    // A VM configured as vmharbor configures it, booting `image`, with init data on the floppy.
    void create_vm(const std::string& image) {
        create_configured_vm(vm, "", true);
        write_file(slot + "/disk.vdi", read_file(image));
        std::string floppy(28672, '\0');
        const std::string message = "<app_init_data>test</app_init_data>";
        floppy.replace(0, message.size(), message);
        floppy[28670] = 1;
        write_file(slot + "/floppy.img", floppy);
    }

    bool log_eventually_has(const std::string& text, double seconds) {
        return eventually([&] { return log_of(vm).find(text) != std::string::npos; }, seconds);
    }

    const std::string vm = "real";
};

TEST_F(QemuMachine, SavedStateKeepsTheGuestsMemory) {
    create_vm(kGuestDir + "/guest.iso");
    ASSERT_EQ(sh("startvm " + q(vm) + " --type headless").status, 0);
    EXPECT_EQ(vm_state(vm), "running");
    ASSERT_TRUE(log_eventually_has("agent: count 3 of", 120)) << log_of(vm);
    EXPECT_NE(log_of(vm).find("agent: init data: 35 bytes from the floppy"), std::string::npos) << log_of(vm);

    int qemu_pid = atoi(read_file(slot + "/" + vm + "/qemu/qemu.pid").c_str());
    ASSERT_GT(qemu_pid, 0);
    simtest::Result saved = sh("controlvm " + q(vm) + " savestate");
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(vm_state(vm), "saved");
    EXPECT_TRUE(vm_processes().empty());
    EXPECT_EQ(process_state(qemu_pid), 0) << "QEMU is still running";
    std::vector<int> before = counts_in(log_of(vm));

    ASSERT_EQ(sh("startvm " + q(vm) + " --type headless").status, 0);
    ASSERT_TRUE(log_eventually_has("agent: count ", 60)) << log_of(vm);
    std::string after = log_of(vm);
    EXPECT_EQ(after.find("agent: booted"), std::string::npos) << after;
    std::vector<int> counts = counts_in(after);
    ASSERT_FALSE(counts.empty());
    // A line written just before the save may have reached the log just after it.
    EXPECT_GE(counts.front(), before.back());
    EXPECT_LE(counts.front(), before.back() + 2);

    qemu_pid = atoi(read_file(slot + "/" + vm + "/qemu/qemu.pid").c_str());
    simtest::Result off = sh("controlvm " + q(vm) + " poweroff");
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(process_state(qemu_pid), 0) << "poweroff returned before QEMU was gone";
    EXPECT_EQ(vm_state(vm), "poweroff");
    EXPECT_TRUE(vm_processes().empty());
    ASSERT_EQ(sh("unregistervm " + q(vm) + " --delete").status, 0);
    EXPECT_FALSE(exists(slot + "/" + vm)) << "the machine folder (with its QEMU overlays) stays";
}

TEST_F(QemuMachine, SnapshotRefusedWhileTheShareIsMountedFailsAndTheVmRunsOn) {
    // A guest whose work holds the share mounted.
    const std::string work = slot + "/holding_work.sh";
    write_file(work,
               "work_step() { share_open; log holding the share; sleep 1000; }\nwork_trickle() { :; }\n");
    std::string build = "GUEST_WORK=" + q(work) + " " +
                        q(std::string(VMHARBOR_SOURCE_DIR) + "/guest/build.sh") + " " + q(slot + "/guest") +
                        " >/dev/null";
    ASSERT_EQ(system(build.c_str()), 0) << build;
    create_vm(slot + "/guest/guest.iso");
    ASSERT_EQ(sh("startvm " + q(vm) + " --type headless").status, 0);
    ASSERT_TRUE(log_eventually_has("agent: holding the share", 120)) << log_of(vm);

    simtest::Result taken = sh("snapshot " + q(vm) + " take checkpoint");
    EXPECT_EQ(taken.status, 1) << taken.output;
    EXPECT_NE(taken.output.find(
                  "0%...\nProgress state: NS_ERROR_FAILURE\nVBoxManage: error: Failed to take snapshot\n"),
              std::string::npos)
        << taken.output;
    EXPECT_NE(taken.output.find("is mounted in the guest"), std::string::npos) << taken.output;
    EXPECT_NE(taken.output.find("Details: code NS_ERROR_FAILURE (0x80004005)"), std::string::npos)
        << taken.output;
    EXPECT_EQ(sh("snapshot " + q(vm) + " list").output, "This machine does not have any snapshots\n");
    EXPECT_EQ(vm_state(vm), "running");
}

}  // namespace
