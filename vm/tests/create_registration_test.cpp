// Whether VirtualBox knows the VM or its disks, and registering a VM from
// its machine file, against the stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "stand_in_fixture.h"
#include "vm/output_readers.h"
#include "vm/vbox_vm.h"

namespace {

class RegistrationTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        vm.clock = &test_clock;
        write_faults("--version version 4.3.12r93733\n");
        load_init_data(
            "<slot>2</slot><host_info><p_features>vmx</p_features></host_info>"
            "<major_version>7</major_version><minor_version>5</minor_version>");
        vm.vm_base_name = "zarvo_reg";
        vm.vm_cpu_count = "2";
        vm.os_name = "Ubuntu";
        vm.memory_size_mb = 256;
        vm.disk_image_file = "vm_image.vdi";
        vm.cache_disk_file = "vm_cache.vdi";
        std::ofstream("vm_image.vdi") << "image";
        std::ofstream("vm_cache.vdi") << "image";
        ASSERT_EQ(vm.prepare_environment(), 0);
    }

    int run(const std::string& arguments) {
        std::string command = arguments, output;
        return vm.run_vboxmanage(command, output, "test", true, false, true);
    }

    vboxmanage::VBOX_VM vm;
};

TEST_F(RegistrationTest, UnknownVmIsNotFoundWithoutAnErrorMessage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.detect_registration(), E_NOT_FOUND);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("Error in registration"), std::string::npos) << logged;
    EXPECT_EQ(commands().back(), (ARGV{"showvminfo", "zarvo_reg", "--machinereadable"}));
}

TEST_F(RegistrationTest, CreatedVmIsRegistered) {
    ASSERT_EQ(vm.create_vm(), 0);
    EXPECT_EQ(vm.detect_registration(), 0);
    EXPECT_TRUE(vm.machine_file_exists());
    EXPECT_TRUE(vm.detect_disk_registration());
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(RegistrationTest, OtherFailuresAreLoggedAndReturned) {
    write_faults("showvminfo fail 0x80004005\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.detect_registration(), static_cast<int>(0x80004005u));
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Error in registration for VM: -2147467259\nArguments:\n"
                          "VBoxManage -q showvminfo \"zarvo_reg\" --machinereadable \nOutput:\n"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(pauses.empty()) << "the registration query is not retried";
}

TEST_F(RegistrationTest, MissingDiskIsNotRegisteredAndNotAskedAbout) {
    ASSERT_EQ(unlink("vm_image.vdi"), 0);
    forget_commands();
    EXPECT_FALSE(vm.detect_disk_registration());
    EXPECT_TRUE(commands().empty()) << show(commands().front());
}

// The slot's image as VirtualBox's registry sees it: an entry whose file now holds another UUID
// still has to be cleared; a copy of an image registered elsewhere is not this slot's entry.
TEST_F(RegistrationTest, RegistryEntriesOfTheSlotsImage) {
    std::string cwd;
    vm.get_working_directory(cwd);
    ASSERT_EQ(run("showhdinfo \"" + cwd + "/vm_image.vdi\" "), 0);  // registered, its UUID now in the file
    std::ofstream("vm_image.vdi") << "another image\n#sim-uuid 0e0e0e0e-1111-4222-8333-444444444444\n";
    EXPECT_TRUE(vm.detect_disk_registration()) << "an entry for another image is still an entry";

    std::ofstream("vm_image.vdi") << "a copy\n#sim-uuid 0e0e0e0e-1111-4222-8333-444444444444\n";
    ASSERT_EQ(run("closemedium disk \"" + cwd + "/vm_image.vdi\" "), 0);
    std::ofstream("elsewhere.vdi") << "a copy\n#sim-uuid 0e0e0e0e-1111-4222-8333-444444444444\n";
    ASSERT_EQ(run("showhdinfo \"" + cwd + "/elsewhere.vdi\" "), 0);
    EXPECT_FALSE(vm.detect_disk_registration()) << "the copy's UUID belongs to another registered image";
}

TEST_F(RegistrationTest, WithIsoContextualizationOnlyTheCacheDiskIdentifiesTheVm) {
    // The disk image is not attached to such a VM, even when the slot has one.
    vm.enable_isocontextualization = true;
    vm.enable_cache_disk = true;
    forget_commands();
    EXPECT_TRUE(vm.detect_disk_registration());
    std::vector<ARGV> seen = commands();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0][1].find("vm_cache.vdi"), std::string::npos) << show(seen[0]);

    forget_commands();
    vm.enable_cache_disk = false;
    EXPECT_FALSE(vm.detect_disk_registration());
    EXPECT_TRUE(commands().empty());
}

TEST_F(RegistrationTest, MachineFileIsRegisteredAsItIs) {
    ASSERT_EQ(vm.create_vm(), 0);
    ASSERT_EQ(run("unregistervm \"zarvo_reg\" "), 0);
    EXPECT_EQ(vm.detect_registration(), E_NOT_FOUND);
    ASSERT_TRUE(vm.machine_file_exists());

    forget_commands();
    vm.vm_name = "something else";
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.register_vm(), 0);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Register VM. (zarvo_reg, slot#2)"), std::string::npos) << logged;
    EXPECT_EQ(vm.vm_name, "zarvo_reg");
    std::string cwd;
    vm.get_working_directory(cwd);
    std::vector<ARGV> seen = commands();
    ASSERT_EQ(seen.size(), 1u) << "nothing else is configured";
    EXPECT_EQ(seen[0], (ARGV{"registervm", cwd + "/zarvo_reg/zarvo_reg.vbox"}));
    EXPECT_EQ(vm.floppy, nullptr);
    EXPECT_EQ(vm.detect_registration(), 0);
    EXPECT_EQ(syntax_errors(), "");
}

// A second copy of the slot's image registered elsewhere (another slot's, say) makes VirtualBox
// refuse the machine file: that is the host's state, and the launch is tried again later with the
// task's files kept. Once the other copy is gone, the same machine file registers.
TEST_F(RegistrationTest, MachineFileWhoseDiskClashesWithAnImageRegisteredElsewhere) {
    ASSERT_EQ(vm.create_vm(), 0);
    std::string cwd;
    vm.get_working_directory(cwd);
    ASSERT_EQ(run("unregistervm \"zarvo_reg\" "), 0);
    ASSERT_EQ(run("closemedium disk \"" + cwd + "/vm_image.vdi\" "), 0);
    ASSERT_EQ(mkdir("other slot", 0755), 0);
    std::ofstream("other slot/vm_image.vdi") << slot_file("vm_image.vdi");
    const std::string other = cwd + "/other slot/vm_image.vdi";
    ASSERT_EQ(run("showhdinfo \"" + other + "\" "), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.run_vm(false), RUN_VM_RETRY_LATER);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vm.clashing_disk_path, other);
    EXPECT_EQ(vm.launch_failure_step, LAUNCH_STEP::REGISTER);
    EXPECT_EQ(vm.launch_failure_code, static_cast<int>(0x80070057u));
    EXPECT_NE(logged.find("NOTE: VirtualBox refused to register the VM (-2147024809): a hard disk of its "
                          "machine file has the UUID of the hard disk '" +
                          other + "', which VirtualBox knows already; the task is not at fault."),
              std::string::npos)
        << logged;
    EXPECT_TRUE(vm.machine_file_exists());
    EXPECT_NE(slot_file("vm_image.vdi"), "");
    for (const ARGV& command : commands()) {
        for (const std::string& word : command) EXPECT_NE(word, "--delete") << show(command);
    }

    ASSERT_EQ(run("closemedium disk \"" + other + "\" "), 0);
    EXPECT_EQ(vm.register_vm(), 0);
    EXPECT_EQ(vm.clashing_disk_path, "");
}

// The other path as the refusal names it, whatever the path holds; anything short of the whole
// message names none.
TEST(HardDiskUuidClash, NamesTheOtherPathOfTheWholeMessageOnly) {
    const std::string refusal =
        "VBoxManage: error: Cannot register the hard disk '/slots/2/vm_image.vdi' {0f0f} ";
    const struct {
        std::string output;
        bool clash;
        std::string path;
    } cases[] = {
        {refusal + "because a hard disk '/slots/3/vm_image.vdi' with UUID {0f0f} already exists\n", true,
         "/slots/3/vm_image.vdi"},
        {refusal +
             "because a hard disk '/slots/it's 3/a' with UUID {x/vm_image.vdi' with UUID {0f0f} already "
             "exists\r\nVBoxManage: error: Details: code NS_ERROR_INVALID_ARG (0x80070057)' with UUID {",
         true, "/slots/it's 3/a' with UUID {x/vm_image.vdi"},
        {refusal + "because a hard disk '/slots/3/vm_image.vdi", false, ""},
        {"VBoxManage: error: because a hard disk '/slots/3/vm_image.vdi' with UUID {0f0f} already exists\n",
         false, ""},
        {"VBoxManage: error: Could not find file for the medium '/slots/2/vm_image.vdi' "
         "(VERR_FILE_NOT_FOUND)\n",
         false, ""},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(hard_disk_uuid_clash(c.output, path), c.clash) << c.output;
        EXPECT_EQ(path, c.path) << c.output;
    }
}

// Other refusals of a machine file name no clash, and stay the task's own failure.
TEST_F(RegistrationTest, MachineFileRefusedForAnotherReason) {
    ASSERT_EQ(mkdir("zarvo_reg", 0755), 0);
    std::ofstream("zarvo_reg/zarvo_reg.vbox") << "not a machine file";
    testing::internal::CaptureStderr();
    int rc = vm.run_vm(false);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, RUN_VM_RETRY_LATER);
    EXPECT_EQ(vm.clashing_disk_path, "");
}

}  // namespace
