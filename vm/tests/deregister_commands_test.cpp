// Removing the VM from VirtualBox: the command sequences of the
// configurations, the stale VM found through its disk image, and the
// clean-up that ignores failures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "snapshot_scripted_vboxmanage.h"
#include "vm/run_control.h"
#include "vm/vbox_vm.h"

namespace {

// One string per recorded VBoxManage run, each argument in brackets, in calling order. Comparing
// whole vectors therefore checks the order of the commands and that nothing extra was run.
typedef std::vector<std::string> CALLS;

class DeregisterTest : public ScriptedVBoxManageTest {
protected:
    void SetUp() override {
        ScriptedVBoxManageTest::SetUp();
        vm.clock = &test_clock;  // the clean-up pause passes at once
        vm.vm_base_name = "zarvo_ab";
        vm.vm_name = "zarvo_ab";
        vm.disk_image_file = "vm_image.vdi";
        vm.iso_image_file = "vm_iso.iso";
        vm.cache_disk_file = "vm_cache.vdi";
        vm.floppy_image_file = "vm_floppy_3.img";
        vm.hypervisor_version = "VirtualBox VboxManage Interface (Version: 4.3.12)";
        answer("snapshot", "list", "This machine does not have any snapshots\n");
    }
    std::string path(const std::string& file) const { return slot_dir + "/" + file; }
    void touch(const std::string& file) const { std::ofstream(path(file)) << "image"; }
    vboxmanage::VBOX_VM vm;
};

TEST_F(DeregisterTest, TeardownOfAStoppedVmRemovesEverythingWithDelete) {
    vm.enable_floppyio = true;
    vm.online = false;
    EXPECT_EQ(vm.deregister_vm(true), 0);
    EXPECT_EQ(invocations(), (CALLS{
                                 "[snapshot] [zarvo_ab] [list]",
                                 "[modifyvm] [zarvo_ab] [--nicbandwidthgroup1] [none]",
                                 "[bandwidthctl] [zarvo_ab] [remove] [zarvo_ab_net]",
                                 "[storagectl] [zarvo_ab] [--name] [Hard Disk Controller] [--remove]",
                                 "[storagectl] [zarvo_ab] [--name] [Floppy Controller] [--remove]",
                                 "[unregistervm] [zarvo_ab] [--delete]",
                                 "[closemedium] [disk] [" + path("vm_image.vdi") + "] [--delete]",
                                 "[closemedium] [floppy] [" + path("vm_floppy_3.img") + "] [--delete]",
                             }));

    forget_invocations();
    vm.teardown_vm();
    CALLS calls = invocations();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "[snapshot] [zarvo_ab] [list]") << "no power-off for a VM that is not online";
}

TEST_F(DeregisterTest, ConfigurationsAndVersions) {
    const struct {
        const char* name;
        const char* version;
        bool iso, cache;
        CALLS media;  // the commands after unregistervm
        bool bandwidth_group;
    } cases[] = {
        {"iso with cache",
         "4.3.12",
         true,
         true,
         {"[closemedium] [dvd] [" + path("vm_iso.iso") + "]",
          "[closemedium] [disk] [" + path("vm_cache.vdi") + "]"},
         true},
        {"iso without cache",
         "4.3.12",
         true,
         false,
         {"[closemedium] [dvd] [" + path("vm_iso.iso") + "]"},
         true},
        {"plain disk on 4.2.0",
         "4.2.0",
         false,
         false,
         {"[closemedium] [disk] [" + path("vm_image.vdi") + "]"},
         false},
    };
    for (const auto& c : cases) {
        vm.hypervisor_version = std::string("VirtualBox VboxManage Interface (Version: ") + c.version + ")";
        vm.enable_isocontextualization = c.iso;
        vm.enable_cache_disk = c.cache;
        forget_invocations();
        EXPECT_EQ(vm.deregister_vm(false), 0);
        CALLS calls = invocations();
        bool has_group = false;
        bool unbinds = false;
        for (const std::string& call : calls) {
            has_group |= call.rfind("[bandwidthctl]", 0) == 0;
            unbinds |= call.find("[--nicbandwidthgroup1] [none]") != std::string::npos;
        }
        EXPECT_EQ(has_group, c.bandwidth_group) << c.name;
        EXPECT_EQ(unbinds, c.bandwidth_group) << c.name;
        CALLS media;
        bool after_unregister = false;
        for (const std::string& call : calls) {
            if (after_unregister) media.push_back(call);
            after_unregister |= call.rfind("[unregistervm]", 0) == 0;
        }
        EXPECT_EQ(media, c.media) << c.name;
    }
}

TEST_F(DeregisterTest, EveryStepRunsDespiteFailures) {
    fail_when("zarvo_ab");
    fail_when("closemedium");
    EXPECT_EQ(vm.deregister_vm(true), 0);
    CALLS calls = invocations();
    // Each command is tried once, and the walk ends at the failed listing.
    EXPECT_EQ(calls, (CALLS{
                         "[snapshot] [zarvo_ab] [list]",
                         "[modifyvm] [zarvo_ab] [--nicbandwidthgroup1] [none]",
                         "[bandwidthctl] [zarvo_ab] [remove] [zarvo_ab_net]",
                         "[storagectl] [zarvo_ab] [--name] [Hard Disk Controller] [--remove]",
                         "[unregistervm] [zarvo_ab] [--delete]",
                         "[closemedium] [disk] [" + path("vm_image.vdi") + "] [--delete]",
                     }));
}

TEST_F(DeregisterTest, StaleVmHoldingTheDiskIsRemovedByUuid) {
    vm.enable_floppyio = true;
    touch("vm_image.vdi");
    answer("showhdinfo", "",
           "UUID:           6a9e8b4c-3f0d-4e1a-9b77-1c2d3e4f5a6b\n"
           "State:          created\n"
           "In use by VMs:  stale (UUID: 0badc0de-0000-4000-8000-000000000001)\n");
    EXPECT_EQ(vm.deregister_stale_vm(), 0);
    EXPECT_EQ(vm.vm_name, "0badc0de-0000-4000-8000-000000000001");
    CALLS calls = invocations();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "[showhdinfo] [" + path("vm_image.vdi") + "]");
    EXPECT_EQ(calls[1], "[snapshot] [0badc0de-0000-4000-8000-000000000001] [list]");
    EXPECT_EQ(calls.back(), "[closemedium] [floppy] [" + path("vm_floppy_3.img") + "]");
    // Deleting the stale VM would delete the disks its snapshots name, which may be this task's.
    for (const std::string& call : calls) {
        EXPECT_EQ(call.find("--delete"), std::string::npos) << "the stale VM's media stay on disk: " << call;
    }
}

TEST_F(DeregisterTest, WithIsoContextualizationTheStaleVmIsFoundThroughTheCacheDisk) {
    vm.enable_isocontextualization = true;
    vm.enable_cache_disk = true;
    touch("vm_cache.vdi");  // and no disk image: it is not attached to such a VM
    answer("showhdinfo", "vm_cache.vdi", "In use by VMs:  stale (UUID: cache-holder)\n");
    EXPECT_EQ(vm.deregister_stale_vm(), 0);
    EXPECT_EQ(vm.vm_name, "cache-holder");
    CALLS calls = invocations();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "[showhdinfo] [" + path("vm_cache.vdi") + "]");
    EXPECT_EQ(calls[1], "[snapshot] [cache-holder] [list]");
    EXPECT_EQ(calls.back(), "[closemedium] [disk] [" + path("vm_cache.vdi") + "]");
}

// Media held by no VM (or not in the slot at all) are forgotten, never deleted, and the
// task goes on to create its VM.
TEST_F(DeregisterTest, MediaHeldByNoOneAreClosedWithoutDelete) {
    const struct {
        const char* name;
        bool iso, cache;
        const char* present;  // the image in the slot, or none
        CALLS calls;
    } cases[] = {
        {"plain disk",
         false,
         false,
         "vm_image.vdi",
         {"[showhdinfo] [" + path("vm_image.vdi") + "]",
          "[closemedium] [disk] [" + path("vm_image.vdi") + "]",
          "[closemedium] [floppy] [" + path("vm_floppy_3.img") + "]"}},
        {"iso with cache",
         true,
         true,
         "vm_cache.vdi",
         {"[showhdinfo] [" + path("vm_cache.vdi") + "]",
          "[closemedium] [disk] [" + path("vm_cache.vdi") + "]",
          "[closemedium] [floppy] [" + path("vm_floppy_3.img") + "]",
          "[closemedium] [dvd] [" + path("vm_iso.iso") + "]"}},
        {"iso with a cache disk not in the slot",
         true,
         true,
         nullptr,
         {"[closemedium] [disk] [" + path("vm_cache.vdi") + "]",
          "[closemedium] [floppy] [" + path("vm_floppy_3.img") + "]",
          "[closemedium] [dvd] [" + path("vm_iso.iso") + "]"}},
        {"iso without cache",
         true,
         false,
         "vm_image.vdi",
         {"[closemedium] [floppy] [" + path("vm_floppy_3.img") + "]",
          "[closemedium] [dvd] [" + path("vm_iso.iso") + "]"}},
    };
    vm.enable_floppyio = true;
    answer("showhdinfo", "", "UUID:           6a9e8b4c\nState:          created\n");
    for (const auto& c : cases) {
        unlink(path("vm_image.vdi").c_str());
        unlink(path("vm_cache.vdi").c_str());
        if (c.present) touch(c.present);
        vm.enable_isocontextualization = c.iso;
        vm.enable_cache_disk = c.cache;
        vm.vm_name = "zarvo_ab";
        forget_invocations();
        EXPECT_EQ(vm.deregister_stale_vm(), 0) << c.name;
        EXPECT_EQ(invocations(), c.calls) << c.name;
        EXPECT_EQ(vm.vm_name, "zarvo_ab") << c.name;
    }
}

TEST_F(DeregisterTest, FailedDiskQueryStopsEverything) {
    touch("vm_image.vdi");
    fail_when("showhdinfo");
    EXPECT_EQ(vm.deregister_stale_vm(), static_cast<int>(0x80bb0001u));
    for (const std::string& call : invocations()) EXPECT_EQ(call.rfind("[showhdinfo]", 0), 0u) << call;
}

}  // namespace
