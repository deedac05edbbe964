// Network counters and the VM process id of a VM that really runs in the
// stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "stand_in_fixture.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

namespace {

class RunningVmTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        vm.clock = &test_clock;
    }
    void TearDown() override {
        std::string command = "controlvm " + shell_quote(vm.vm_name) + " poweroff", output;
        // A VM that is already off refuses; that is fine.
        run_vboxmanage(command, output, "poweroff VM", false, false, false);
        if (vm.vm_process_id > 0) kill(vm.vm_process_id, SIGKILL);
        StandInTest::TearDown();
    }

    vboxmanage::VBOX_VM vm;
};

TEST_F(RunningVmTest, CountersOfTheRunningVmAreSummed) {
    load_init_data(
        "<slot>4</slot><host_info><p_features>vmx</p_features></host_info>"
        "<major_version>7</major_version><minor_version>5</minor_version>");
    std::ofstream("vm_image.vdi") << "#!sim-guest\nnet rx 1500\nnet rx 500\nnet tx 700\n"
                                     "write counted yes\n";
    vm.vm_base_name = "zarvo_counters";
    vm.vm_cpu_count = "2";
    vm.os_name = "Ubuntu";
    vm.memory_size_mb = 256;
    vm.disk_image_file = "vm_image.vdi";
    vm.enable_network = true;
    vm.enable_shared_directory = true;
    ASSERT_EQ(mkdir("shared", 0771), 0);
    ASSERT_EQ(vm.prepare_environment(), 0);
    ASSERT_EQ(vm.create_vm(), 0);

    std::string command = "startvm " + shell_quote(vm.vm_name) + " --type headless", output;
    ASSERT_EQ(run_vboxmanage(command, output, "start VM", true, false, true), 0) << output;
    EXPECT_EQ(vm.find_vm_process_id(), 0);
    EXPECT_GT(vm.vm_process_id, 0);

    // The guest writes "counted" after adding to its counters.
    for (int i = 0; i < 200 && access("shared/counted", F_OK) != 0; ++i) usleep(50000);
    ASSERT_EQ(access("shared/counted", F_OK), 0) << "the guest did not run";
    double received = 0, sent = 0;
    EXPECT_EQ(vm.query_bytes_received(received), 0);
    EXPECT_EQ(vm.query_bytes_sent(sent), 0);
    EXPECT_EQ(received, 2000);
    EXPECT_EQ(sent, 700);
    EXPECT_EQ(syntax_errors(), "");
}

}  // namespace
