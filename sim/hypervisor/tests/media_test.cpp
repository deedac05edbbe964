// Media as VirtualBox keeps them: hard disk UUIDs live in the image file, so copies clash, a
// registry entry can disagree with its file, and startvm refuses media it cannot use.
#include <functional>

#include "sim_fixture.h"

namespace simtest {
namespace {

class Media : public SimTest {
protected:
    std::string uuid_of(const std::string& path) {
        return value_after(sh("showhdinfo " + q(path)).output, "UUID:");
    }
    static std::string value_after(const std::string& output, const std::string& label) {
        size_t at = output.find(label);
        if (at == std::string::npos) return "<missing>";
        size_t begin = output.find_first_not_of(' ', at + label.size());
        return output.substr(begin, output.find('\n', begin) - begin);
    }
    Result attach(const std::string& vm, const std::string& path, const std::string& extra = "") {
        return sh("storageattach " + q(vm) +
                  " --storagectl \"Hard Disk Controller\" --port 1 --device 0 --type hdd " + extra +
                  "--medium " + q(path));
    }
};

TEST_F(Media, ACopyCarriesTheUuidAndOnlyANewUuidRegistersIt) {
    create_configured_vm("vm", "sleep 100\n");
    std::string image = slot + "/disk.vdi", copy = slot + "/copy.vdi";
    std::string uuid = uuid_of(image);
    write_file(copy, read_file(image));

    std::string clash = "VBoxManage: error: Cannot register the hard disk '" + copy + "' {" + uuid +
                        "} because a hard disk '" + image + "' with UUID {" + uuid +
                        "} already exists\n"
                        "VBoxManage: error: Details: code NS_ERROR_INVALID_ARG (0x80070057), component "
                        "VirtualBoxWrap, interface IVirtualBox";
    for (const std::string& command : {"showhdinfo " + q(copy), "closemedium disk " + q(copy)}) {
        Result r = sh(command);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.output.find(clash), std::string::npos) << r.output;
    }
    Result plain = attach("vm", copy);
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.output.find(clash), std::string::npos) << plain.output;

    // --setuuid "" opens the copy under a new UUID, written into the file.
    Result fresh = attach("vm", copy, "--setuuid \"\" ");
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    std::string new_uuid = uuid_of(copy);
    EXPECT_NE(new_uuid, uuid);
    EXPECT_NE(read_file(copy).find("\n#sim-uuid " + new_uuid + "\n"), std::string::npos) << read_file(copy);
    EXPECT_EQ(uuid_of(image), uuid) << "a medium registered already keeps its UUID";
    // The guest script on the disk still starts with its marker.
    EXPECT_EQ(read_file(copy).rfind("#!sim-guest\n", 0), 0u);
}

TEST_F(Media, ARegistryEntryWhoseFileHoldsAnotherUuidIsInaccessible) {
    create_configured_vm("vm", "sleep 100\n");
    std::string image = slot + "/disk.vdi";
    std::string registered = uuid_of(image);
    const std::string other = "0f0f0f0f-1111-4222-8333-444444444444";
    write_file(image, "#!sim-guest\nsleep 100\n#sim-uuid " + other + "\n");
    std::string mismatch = "UUID {" + other + "} of the medium '" + image + "' does not match the value {" +
                           registered + "} stored in the media registry ('" + home + "/VirtualBox.xml')";

    Result info = sh("showhdinfo " + q(image));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("State:          inaccessible\nAccess Error:   " + mismatch + "\n"),
              std::string::npos)
        << info.output;
    set_faults("* version 4.2.18r88780\n");
    Result old = sh("showhdinfo " + q(image));
    EXPECT_NE(old.output.find("Accessible:           no\nAccess Error:         " + mismatch + "\n"),
              std::string::npos)
        << old.output;
    set_faults("");

    Result start = sh("startvm \"vm\" --type headless");
    EXPECT_EQ(start.status, 1);
    EXPECT_NE(start.output.find("VBoxManage: error: Could not open the medium storage unit '" + image +
                                "'.\n"
                                "VBoxManage: error: " +
                                mismatch + "\n"),
              std::string::npos)
        << start.output;
    EXPECT_TRUE(vm_processes().empty());
}

TEST_F(Media, StartvmRefusesMediaItCannotUse) {
    create_configured_vm("vm", "sleep 100\n");
    const std::string image = slot + "/disk.vdi";
    struct Row {
        const char* name;
        std::function<void()> spoil, mend;
        std::string expected, vrc;
        const char* code;
    } rows[] = {
        {"missing image", [&] { rename(image.c_str(), (image + ".away").c_str()); },
         [&] { rename((image + ".away").c_str(), image.c_str()); },
         "VBoxManage: error: Could not open the medium storage unit '" + image +
             "'.\n"
             "VBoxManage: error: VD: error VERR_FILE_NOT_FOUND opening image file '" +
             image +
             "' (VERR_FILE_NOT_FOUND)\n"
             "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, "
             "interface IConsole\n",
         "Power up failed (vrc=VERR_FILE_NOT_FOUND, rc=NS_ERROR_FAILURE (0X80004005))",
         "NS_ERROR_FAILURE (0x80004005)"},
        // A normal disk is written by one VM at a time.
        {"disk of a running VM",
         [&] {
             create_configured_vm("other", "sleep 100\n");
             ASSERT_EQ(sh("startvm \"other\" --type headless").status, 0);
         },
         [&] { ASSERT_EQ(sh("controlvm \"other\" poweroff").status, 0); },
         "VBoxManage: error: Locking of attached media failed. A possible reason is that one of the media is "
         "attached to "
         "a running VM.\n"
         "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
         "SessionMachine, interface IMachine\n",
         "Power up failed (vrc=VINF_SUCCESS, rc=VBOX_E_INVALID_OBJECT_STATE (0X80BB0007))",
         "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.spoil();
        Result r = sh("startvm \"vm\" --type headless");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Waiting for VM \"vm\" to power on...\n" + row.expected);
        std::string log = log_of("vm");
        EXPECT_NE(log.find(std::string("ERROR [COM]: aRC=") + row.code), std::string::npos) << log;
        EXPECT_NE(log.find("Console: Machine state changed to 'PoweredOff'\n"), std::string::npos) << log;
        EXPECT_NE(log.find(row.vrc), std::string::npos) << log;
        EXPECT_EQ(vm_state("vm"), "poweroff");
        row.mend();
        Result again = sh("startvm \"vm\" --type headless");
        EXPECT_EQ(again.status, 0) << again.output;
        ASSERT_EQ(sh("controlvm \"vm\" poweroff").status, 0);
    }
}

// Snapshots keep the machine's media: deleting one merges its disks, which fails while one of
// them cannot be opened; unregistervm --delete takes the disks of every snapshot along.
TEST_F(Media, SnapshotsKeepTheirMediaAndDeletingThemNeedsThemReadable) {
    create_configured_vm("vm", "sleep 100\n");
    std::string image = slot + "/disk.vdi", second = slot + "/second.vdi";
    ASSERT_EQ(sh("snapshot \"vm\" take one").status, 0);
    // A disk attached after the snapshot, then the snapshot of both.
    write_file(second, "data\n");
    ASSERT_EQ(attach("vm", second, "--setuuid \"\" ").status, 0);
    ASSERT_EQ(sh("snapshot \"vm\" take two").status, 0);

    std::string registered = uuid_of(image);
    std::string original = read_file(image);
    write_file(image, "#!sim-guest\nsleep 100\n#sim-uuid 0f0f0f0f-1111-4222-8333-444444444444\n");
    Result merge = sh("snapshot \"vm\" delete one");
    EXPECT_EQ(merge.status, 1);
    EXPECT_NE(
        merge.output.find(
            "VBoxManage: error: Failed to delete snapshot\nVBoxManage: error: Could not open the medium '" +
            image + "'."),
        std::string::npos)
        << merge.output;
    EXPECT_NE(sh("snapshot \"vm\" list").output.find("Name: one"), std::string::npos) << "the snapshot stays";
    write_file(image, original);
    EXPECT_EQ(sh("snapshot \"vm\" delete one").status, 0);

    // Back to "two" without the second disk, then to the state with it: the snapshot's media return.
    ASSERT_EQ(
        sh("storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --medium none")
            .status,
        0);
    EXPECT_EQ(value_of(sh("showvminfo \"vm\" --machinereadable").output, "\"Hard Disk Controller-1-0\""),
              "<missing>");
    ASSERT_EQ(sh("snapshot \"vm\" restorecurrent").status, 0);
    EXPECT_NE(sh("showvminfo \"vm\" --machinereadable").output.find(second), std::string::npos);

    // The second disk is detached again, held by the snapshot alone; --delete takes it too.
    ASSERT_EQ(
        sh("storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --medium none")
            .status,
        0);
    ASSERT_EQ(sh("unregistervm \"vm\" --delete").status, 0);
    EXPECT_FALSE(exists(image));
    EXPECT_FALSE(exists(second));
    (void)registered;
}

// A machine file whose hard disk has the UUID of a medium registered at another path is refused.
TEST_F(Media, RegisteringAMachineWhoseDiskClashesByUuidIsRefused) {
    create_configured_vm("vm", "sleep 100\n");
    std::string image = slot + "/disk.vdi", copy = slot + "/copy.vdi";
    std::string uuid = uuid_of(image);
    std::string file = value_after(sh("showvminfo \"vm\" --machinereadable").output, "CfgFile=");
    file = file.substr(1, file.size() - 2);
    ASSERT_EQ(sh("unregistervm \"vm\"").status, 0);
    ASSERT_EQ(sh("closemedium disk " + q(image)).status, 0);
    write_file(copy, read_file(image));
    ASSERT_EQ(sh("showhdinfo " + q(copy)).status, 0) << "the copy is registered under the image's UUID";
    Result r = sh("registervm " + q(file));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Cannot register the hard disk '" + image + "' {" + uuid +
                            "} because a hard disk '" + copy + "' with UUID {" + uuid + "} already exists"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("(0x80070057)"), std::string::npos);
    EXPECT_EQ(sh("list vms").output.find("\"vm\""), std::string::npos);
}

}  // namespace
}  // namespace simtest
