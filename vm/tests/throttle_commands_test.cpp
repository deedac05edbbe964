// CPU cap, bandwidth limit and network cable: the commands each version of
// VirtualBox gets, and the flag that follows the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot_scripted_vboxmanage.h"
#include "vm/vbox_vm.h"

namespace {

typedef std::vector<std::string> CALLS;

class ThrottleTest : public ScriptedVBoxManageTest {
protected:
    void SetUp() override {
        ScriptedVBoxManageTest::SetUp();
        vm.clock = &test_clock;
        vm.vm_name = "zarvo_ab";
    }
    vboxmanage::VBOX_VM vm;
};

TEST_F(ThrottleTest, NetworkThrottleByVersion) {
    const struct {
        const char* version;
        int kilobytes;
        const char* expected;
    } cases[] = {
        {"4.3.12", 0, "[bandwidthctl] [zarvo_ab] [set] [zarvo_ab_net] [--limit] [1024G]"},
        {"4.3.12", 512, "[bandwidthctl] [zarvo_ab] [set] [zarvo_ab_net] [--limit] [512K]"},
        {"4.2.1", 64, "[bandwidthctl] [zarvo_ab] [set] [zarvo_ab_net] [--limit] [64K]"},
        {"4.2.0", 64, "[modifyvm] [zarvo_ab] [--nicspeed1] [64]"},
        {"4.1.30", 0, "[modifyvm] [zarvo_ab] [--nicspeed1] [0]"},
    };
    for (const auto& c : cases) {
        vm.hypervisor_version = std::string("VirtualBox VboxManage Interface (Version: ") + c.version + ")";
        forget_invocations();
        EXPECT_EQ(vm.set_network_throttle(c.kilobytes), 0);
        EXPECT_EQ(invocations(), CALLS{c.expected}) << c.version << " " << c.kilobytes;
    }
}

TEST_F(ThrottleTest, CpuThrottle) {
    EXPECT_EQ(vm.set_cpu_throttle(100), 0);
    EXPECT_EQ(invocations(), CALLS{"[controlvm] [zarvo_ab] [cpuexecutioncap] [100]"});
}

TEST_F(ThrottleTest, NetworkCableFollowsTheRequestEvenWhenTheCommandFails) {
    fail_when("setlinkstate1");
    EXPECT_EQ(vm.set_network_enabled(false), static_cast<int>(0x80bb0001u));
    EXPECT_TRUE(vm.vm_network_suspended);
    EXPECT_EQ(invocations().back(), "[controlvm] [zarvo_ab] [setlinkstate1] [off]");
    EXPECT_EQ(invocations().size(), 6u) << "retried like every throttle command";

    EXPECT_NE(vm.set_network_enabled(true), 0);
    EXPECT_FALSE(vm.vm_network_suspended);
    EXPECT_EQ(invocations().back(), "[controlvm] [zarvo_ab] [setlinkstate1] [on]");
}

}  // namespace
