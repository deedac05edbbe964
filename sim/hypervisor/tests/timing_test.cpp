// VirtualBox's pace: the session's unlock lag after a VM process ends, the slow commands and the
// busy states they show meanwhile, and network traffic held to a bound bandwidth group.
#include "sim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace simtest {
namespace {

class Timing : public SimTest {
protected:
    double received(const std::string& vm) const {
        std::string o = sh("debugvm " + q(vm) + " statistics --pattern \"/Devices/*/ReceiveBytes\" ").output;
        size_t at = o.find("c=\"");
        return at == std::string::npos ? -1 : std::atof(o.c_str() + at + 3);
    }
};

TEST_F(Timing, TheSessionStaysLockedAMomentAfterTheVmProcessEnds) {
    create_configured_vm("vm", "sleep 100\n");
    set_faults("* unlock-lag 2\n");
    for (const char* stop : {"controlvm \"vm\" poweroff", "controlvm \"vm\" savestate"}) {
        SCOPED_TRACE(stop);
        ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
        ASSERT_EQ(sh(stop).status, 0);
        Result locked = sh("snapshot \"vm\" list");
        EXPECT_EQ(locked.status, 1);
        EXPECT_NE(locked.output.find("(0x80bb0007)"), std::string::npos) << locked.output;
        EXPECT_NE(sh("startvm \"vm\" --type headless")
                      .output.find("is already locked by a session (or being locked or unlocked)"),
                  std::string::npos);
        EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable").status, 0) << "queries take no session";
        EXPECT_TRUE(eventually(
            [&] { return sh("snapshot \"vm\" list").output.find("(0x80bb0007)") == std::string::npos; }, 4));
    }
    // A VM process that dies holds the session as long, from when its death is noticed.
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    kill_vm_processes();
    EXPECT_EQ(vm_state("vm"), "aborted");
    EXPECT_NE(sh("modifyvm \"vm\" --cpus 1").output.find("(0x80bb0007)"), std::string::npos);
}

TEST_F(Timing, SlowCommandsShowTheirBusyStateWhileTheyTakeTheirTime) {
    create_configured_vm("vm", "sleep 100\n");
    set_faults("* delay 1.5\n* unlock-lag 0\n");
    const struct {
        const char* command;
        const char* busy;
    } rows[] = {{"startvm \"vm\" --type headless", "starting"},
                {"snapshot \"vm\" take one", "onlinesnapshotting"},
                {"snapshot \"vm\" delete one", "deletingsnapshotlive"},
                {"controlvm \"vm\" savestate", "saving"},
                {"startvm \"vm\" --type headless", "restoring"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Result r;
        std::thread slow([&] { r = sh(row.command); });
        EXPECT_TRUE(eventually([&] { return vm_state("vm") == row.busy; }, 1.4));
        slow.join();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(vm_state("vm"), row.busy);
    }
}

TEST_F(Timing, TrafficIsHeldToTheGroupTheFirstAdapterIsBoundTo) {
    create_configured_vm("vm", "net rx 1000000\nsleep 100\n");
    ASSERT_EQ(sh("bandwidthctl \"vm\" add \"vm_net\" --type network --limit 100K ").status, 0);
    Result unknown = sh("modifyvm \"vm\" --nicbandwidthgroup1 \"other\" ");
    EXPECT_NE(unknown.output.find("Could not find a bandwidth group named 'other'"), std::string::npos)
        << unknown.output;

    // Unbound, the group limits nothing.
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    EXPECT_TRUE(eventually([&] { return received("vm") == 1000000; }));
    ASSERT_EQ(sh("controlvm \"vm\" poweroff").status, 0);

    ASSERT_EQ(sh("modifyvm \"vm\" --nicbandwidthgroup1 \"vm_net\" ").status, 0);
    EXPECT_EQ(value_of(sh("showvminfo \"vm\" --machinereadable").output, "nicbandwidthgroup1"), "vm_net");
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double after_a_second = received("vm");
    EXPECT_GT(after_a_second, 0);
    EXPECT_LT(after_a_second, 300000) << "100 KiB/s let through more";
    // A limit raised while the VM runs takes effect at once.
    ASSERT_EQ(sh("bandwidthctl \"vm\" set \"vm_net\" --limit 1024G ").status, 0);
    EXPECT_TRUE(eventually([&] { return received("vm") == 1000000; }));
    ASSERT_EQ(sh("controlvm \"vm\" poweroff").status, 0);

    // A bound group cannot be removed; unbound, it can.
    Result in_use = sh("bandwidthctl \"vm\" remove \"vm_net\" ");
    EXPECT_NE(in_use.output.find("The bandwidth group 'vm_net' is still in use"), std::string::npos)
        << in_use.output;
    ASSERT_EQ(sh("modifyvm \"vm\" --nicbandwidthgroup1 none ").status, 0);
    EXPECT_EQ(value_of(sh("showvminfo \"vm\" --machinereadable").output, "nicbandwidthgroup1"), "<missing>");
    EXPECT_EQ(sh("bandwidthctl \"vm\" remove \"vm_net\" ").status, 0);
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log"));
}

}  // namespace
}  // namespace simtest
