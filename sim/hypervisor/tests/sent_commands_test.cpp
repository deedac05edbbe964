// Every argument text vmharbor sends, in its own spelling (trailing blanks included), is
// accepted on a machine in the state where vmharbor sends it.
#include "sim_fixture.h"

namespace simtest {
namespace {

class SentCommands : public SimTest {
protected:
    void run_all(const std::vector<std::string>& commands) {
        for (auto c : commands) {
            for (size_t at; (at = c.find("CWD")) != std::string::npos;) c.replace(at, 3, slot);
            Result r = sh(c);
            EXPECT_EQ(r.status, 0) << c << "\n" << r.output;
            EXPECT_EQ(r.output.find("(0x"), std::string::npos) << c << "\n" << r.output;
        }
    }
};

TEST_F(SentCommands, CreationRunAndTeardownCommandsAllSucceed) {
    write_file(slot + "/disk.vdi", "#!sim-guest\nnet rx 10\nsleep 100\n");
    write_file(slot + "/cache.vdi", "");
    write_file(slot + "/image.iso", "");
    write_file(slot + "/floppy.img", std::string(28672, '\0'));
    std::string ga = sh("list systemproperties").output;
    ga = ga.substr(ga.find("Default Guest Additions ISO:") + 33);
    ga = ga.substr(0, ga.find('\n'));
    std::string bridge = sh("list bridgedifs").output;
    bridge = bridge.empty() ? "eth0" : bridge.substr(17, bridge.find('\n') - 17);
    run_all({
        "--version ",
        "list hostinfo ",
        "list extpacks",
        "list systemproperties",
        "list bridgedifs",
        "createvm --name \"vm\" --basefolder \"CWD\" --ostype \"Ubuntu_64\" --register",
        "modifyvm \"vm\" --description \"task \\\"x\\\" \\$y\" ",
        "modifyvm \"vm\" --memory 2047 ",
        "modifyvm \"vm\" --cpus 2 ",
        "modifyvm \"vm\" --acpi on --ioapic on ",
        "modifyvm \"vm\" --boot1 disk --boot2 dvd --boot3 none --boot4 none ",
        "modifyvm \"vm\" --nic1 bridged --cableconnected1 off ",
        "modifyvm \"vm\" --bridgeadapter1 " + q(bridge) + " ",
        "modifyvm \"vm\" --nic1 nat --natdnsproxy1 on --cableconnected1 off ",
        "modifyvm \"vm\" --cableconnected1 on ",
        "modifyvm \"vm\" --usb off ",
        "modifyvm \"vm\" --uart1 off --uart2 off ",
        "modifyvm \"vm\" --lpt1 off --lpt2 off ",
        "modifyvm \"vm\" --audio none ",
        "modifyvm \"vm\" --clipboard disabled ",
        "modifyvm \"vm\" --draganddrop disabled ",
        "modifyvm \"vm\" --hwvirtex off ",
        "storagectl \"vm\" --name \"Hard Disk Controller\" --add \"sata\" --controller \"IntelAHCI\" "
        "--hostiocache off --portcount 3",
        "storagectl \"vm\" --name \"Floppy Controller\" --add floppy ",
        "storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd --setuuid "
        "\"\" --medium \"CWD/disk.vdi\" ",
        "storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --type dvddrive "
        "--medium " +
            q(ga) + " ",
        "storageattach \"vm\" --storagectl \"Floppy Controller\" --port 0 --device 0 --medium "
        "\"CWD/floppy.img\" ",
        "bandwidthctl \"vm\" add \"vm_net\" --type network --limit 1024G ",
        "modifyvm \"vm\" --nicbandwidthgroup1 \"vm_net\" ",
        "modifyvm \"vm\" --natpf1 \",tcp,127.0.0.1,5000,,80\" ",
        "modifyvm \"vm\" --natpf1 \",tcp,,5001,,8080\" ",
        "modifyvm \"vm\" --vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
        "--vrdeport 5002 ",
        "modifyvm \"vm\" --vrdeaddress \"127.0.0.1\" ",
        "sharedfolder add \"vm\" --name \"shared\" --hostpath \"CWD/shared\"",
        "showvminfo \"vm\" --machinereadable ",
        "showhdinfo \"CWD/disk.vdi\" ",
    });
    // No snapshot yet: VirtualBox says so and exits 1, without a result code.
    Result none = sh("snapshot \"vm\" restorecurrent ");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "This machine does not have any snapshots\n");
    run_all({
        "startvm \"vm\" --type headless",
        "controlvm \"vm\" pause",
        "snapshot \"vm\" take zarvo_3600",
        "controlvm \"vm\" resume",
        "snapshot \"vm\" list ",
        "debugvm \"vm\" statistics --pattern \"/Devices/*/ReceiveBytes\" ",
        "debugvm \"vm\" statistics --pattern \"/Devices/*/TransmitBytes\" ",
        "controlvm \"vm\" cpuexecutioncap 100 ",
        "bandwidthctl \"vm\" set \"vm_net\" --limit 512K ",
        "bandwidthctl \"vm\" set \"vm_net\" --limit 1024G ",
        "controlvm \"vm\" savestate",
        "snapshot \"vm\" restorecurrent ",
        "startvm \"vm\" --type headless",
        "controlvm \"vm\" poweroff",
        "snapshot \"vm\" delete zarvo_3600",
        "modifyvm \"vm\" --nicbandwidthgroup1 none ",
        "bandwidthctl \"vm\" remove \"vm_net\" ",
        "storagectl \"vm\" --name \"Hard Disk Controller\" --remove ",
        "storagectl \"vm\" --name \"Floppy Controller\" --remove ",
        "unregistervm \"vm\" --delete ",
        "closemedium disk \"CWD/disk.vdi\" --delete ",
        "closemedium floppy \"CWD/floppy.img\" --delete ",
        "closemedium dvd \"CWD/image.iso\" ",
        "closemedium disk \"CWD/cache.vdi\" ",
    });
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log")) << read_file(home + "/sim-syntax-errors.log");
    EXPECT_FALSE(exists(slot + "/disk.vdi"));
    EXPECT_TRUE(exists(slot + "/image.iso")) << "closed without --delete";
    EXPECT_TRUE(vm_processes().empty());
}

TEST_F(SentCommands, IsoContextualisationLayoutAndStaleVmCleanup) {
    write_file(slot + "/image.iso", "#!sim-guest\nlog from the iso\nsleep 100\n");
    write_file(slot + "/cache.vdi", std::string(512, '\0'));
    write_file(slot + "/disk.vdi", "#!sim-guest\nlog from the disk\n");
    run_all({
        "createvm --name \"old\" --basefolder \"CWD\" --ostype \"Ubuntu_64\" --register",
        "storagectl \"old\" --name \"Hard Disk Controller\" --add \"sata\" --controller \"IntelAHCI\" "
        "--hostiocache off --portcount 3",
        "modifyvm \"old\" --boot1 disk --boot2 dvd --boot3 none --boot4 none ",
        "storageattach \"old\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type dvddrive "
        "--medium \"CWD/image.iso\" ",
        "storageattach \"old\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --type hdd "
        "--setuuid \"\" --medium \"CWD/cache.vdi\" ",
        "startvm \"old\" --type headless",
    });
    // The cache disk (no script) comes first in boot order; the guest runs from the ISO.
    EXPECT_TRUE(
        eventually([&] { return log_of("old").find("Guest Log: from the iso") != std::string::npos; }));
    run_all({"controlvm \"old\" poweroff"});
    // A later task finds the cache disk held by a VM it does not know by name.
    Result info = sh("showhdinfo \"" + slot + "/cache.vdi\" ");
    size_t at = info.output.find("(UUID: ");
    ASSERT_NE(at, std::string::npos) << info.output;
    std::string uuid = info.output.substr(at + 7, info.output.find(')', at) - at - 7);
    EXPECT_NE(sh("snapshot \"" + uuid + "\" list ").output.find("does not have any snapshots"),
              std::string::npos);
    run_all({
        "storagectl \"" + uuid + "\" --name \"Hard Disk Controller\" --remove ",
        "unregistervm \"" + uuid + "\" --delete ",
        "closemedium dvd \"CWD/image.iso\" ",
        "closemedium disk \"CWD/cache.vdi\" ",
    });
    EXPECT_TRUE(exists(slot + "/cache.vdi"));
    EXPECT_EQ(sh("list vms").output, "");
}

}  // namespace
}  // namespace simtest
