// Snapshots: which snapshots the backwards walk over a listing deletes, and
// the command sequences of taking and restoring, against a scripted
// VBoxManage that prints the listings of each case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "snapshot_scripted_vboxmanage.h"
#include "vm/snapshot_listing.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

namespace {

// 0x80bb0001 does not fit a 32-bit int, so it is written unsigned and cast; the result is the
// negative int that vbm_result_code returns when a command prints this code.
const int kObjectNotFound = static_cast<int>(0x80bb0001u);

class SnapshotTest : public ScriptedVBoxManageTest {
protected:
    void SetUp() override {
        ScriptedVBoxManageTest::SetUp();
        vm.clock = &test_clock;
        vm.vm_base_name = "vm";
        vm.vm_name = "vm";
    }
    // The UUIDs of the delete commands, in the order they ran.
    std::vector<std::string> deleted() const {
        std::vector<std::string> uuids;
        const std::string prefix = "[snapshot] [vm] [delete] [";
        for (const std::string& line : invocations()) {
            if (line.rfind(prefix, 0) == 0)
                uuids.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        }
        return uuids;
    }
    vboxmanage::VBOX_VM vm;
};

typedef std::vector<std::string> UUIDS;

TEST_F(SnapshotTest, BackwardsWalkOverListings) {
    const std::string two_second_current =
        "   Name: base (UUID: 1b0d7c1e-5f2a-4d7b-8a44-2a0e9d3c6f11)\n"
        "      Name: zarvo_3600 (UUID: 4a0f6d2e-0c1b-4b57-9a3e-6b1d8f2c7e10) *\n";
    const std::string three_unmarked =
        "   Name: zarvo_1 (UUID: aaaa)\n"
        "      Name: zarvo_2 (UUID: bbbb)\n"
        "         Name: zarvo_3 (UUID: cccc)\n";
    const struct {
        const char* name;
        std::string listing;
        bool delete_all;
        const char* failing_uuid;  // "" for none
        int expected_rc;
        UUIDS expected_deletes;
    } cases[] = {
        {"two, second current", two_second_current, false, "", 0, {"1b0d7c1e-5f2a-4d7b-8a44-2a0e9d3c6f11"}},
        {"two, delete all",
         two_second_current,
         true,
         "",
         0,
         {"4a0f6d2e-0c1b-4b57-9a3e-6b1d8f2c7e10", "1b0d7c1e-5f2a-4d7b-8a44-2a0e9d3c6f11"}},
        {"three unmarked", three_unmarked, false, "", 0, {"cccc", "bbbb", "aaaa"}},
        {"none", "This machine does not have any snapshots\n", false, "", 0, {}},
        {"none, delete all", "This machine does not have any snapshots\n", true, "", 0, {}},
        {"failing delete stops the walk", three_unmarked, false, "bbbb", kObjectNotFound, {"cccc", "bbbb"}},
        {"failing delete, delete all", three_unmarked, true, "cccc", kObjectNotFound, {"cccc"}},
        {"uuid without parenthesis",
         "   Name: odd (UUID: dddd-eeee\n   Name: next (UUID: ffff)\n",
         false,
         "",
         0,
         {"ffff", "dddd-eeee"}},
        {"text after the last line feed is not examined",
         "   Name: a (UUID: aaaa)\n   Name: b (UUID: bbbb)",
         false,
         "",
         0,
         {"aaaa"}},
        {"lines without uuid are skipped",
         "   Name: a (UUID: aaaa)\n   Description:\nsome text\n",
         false,
         "",
         0,
         {"aaaa"}},
    };
    for (const auto& c : cases) {
        answer("snapshot", "list", c.listing);
        if (*c.failing_uuid) fail_when("delete " + std::string(c.failing_uuid));
        forget_invocations();
        EXPECT_EQ(vm.delete_stale_snapshots(c.delete_all), c.expected_rc) << c.name;
        EXPECT_EQ(deleted(), c.expected_deletes) << c.name;
        unlink((fake_dir + "/fail").c_str());  // each case has its own failing delete
    }
}

// The current snapshot's name, and the elapsed seconds a checkpoint's name carries: what a
// lost checkpoint file is made good from.
TEST_F(SnapshotTest, CurrentSnapshotNameAndItsSeconds) {
    const struct {
        std::string listing;
        bool listed;
        const char* name;
    } listings[] = {
        {"   Name: base (UUID: 1b0d)\n      Name: zarvo_3600 (UUID: 4a0f) *\n", true, "zarvo_3600"},
        {"   Name: zarvo_12 (UUID: aaaa) *\n   Name: zarvo_20 (UUID: bbbb)\n", true, "zarvo_12"},
        {"   Name: zarvo_1 (UUID: aaaa)\n", false, ""},
        {"This machine does not have any snapshots\n", false, ""},
        {"", false, ""},
    };
    for (const auto& c : listings) {
        std::string name = "unchanged";
        EXPECT_EQ(current_snapshot_name_listed(c.listing, name), c.listed) << c.listing;
        if (c.listed) {
            EXPECT_EQ(name, c.name) << c.listing;
        }
        answer("snapshot", "list", c.listing);
        name.clear();
        EXPECT_EQ(vm.current_snapshot_name(name), c.listed) << c.listing;
        EXPECT_EQ(vm.has_current_snapshot(), c.listed) << c.listing;
        if (c.listed) {
            EXPECT_EQ(name, c.name);
        }
    }
    const struct {
        const char* name;
        bool taken;
        double seconds;
    } names[] = {
        {"zarvo_3600", true, 3600},      {"zarvo_0", true, 0},   {"zarvo_", false, 0},
        {"zarvo_12x", false, 0},         {"zarvo_-5", false, 0}, {"other_12", false, 0},
        {"zarvo_99999999999", false, 0},
    };
    for (const auto& c : names) {
        double seconds = -1;
        EXPECT_EQ(snapshot_elapsed_seconds(c.name, seconds), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(seconds, c.seconds) << c.name;
        }
    }
}

TEST_F(SnapshotTest, FailingListingDeletesNothing) {
    answer("snapshot", "list", "   Name: a (UUID: aaaa)\n");
    fail_when("list");
    EXPECT_EQ(vm.delete_stale_snapshots(false), kObjectNotFound);
    EXPECT_EQ(deleted(), UUIDS());
}

TEST_F(SnapshotTest, UuidFromTheListingReachesVBoxManageUnchanged) {
    // The listing is outside input: a UUID that looks like shell syntax must stay one argument.
    // (A ")" would end the UUID, so the command substitution uses backquotes.)
    const std::string hostile = "x;touch pwned;`touch pwned2`\"\\$HOME y";
    answer("snapshot", "list", "   Name: a (UUID: " + hostile + ")\n");
    EXPECT_EQ(vm.delete_stale_snapshots(false), 0);
    EXPECT_EQ(deleted(), UUIDS{hostile});
    EXPECT_NE(access((slot_dir + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((slot_dir + "/pwned2").c_str(), F_OK), 0);
}

TEST_F(SnapshotTest, TakeSnapshotSequence) {
    answer("snapshot", "list",
           "   Name: zarvo_100 (UUID: old1)\n"
           "      Name: zarvo_12345 (UUID: new1) *\n");
    answer("showvminfo", "", "VMState=\"running\"\n");
    EXPECT_EQ(vm.take_snapshot(12345.9), 0);
    EXPECT_EQ(invocations(), (std::vector<std::string>{
                                 "[controlvm] [vm] [pause]",
                                 "[snapshot] [vm] [take] [zarvo_12345]",
                                 "[controlvm] [vm] [resume]",
                                 "[showvminfo] [vm] [--machinereadable]",
                                 "[snapshot] [vm] [list]",
                                 "[snapshot] [vm] [delete] [old1]",
                             }));
    EXPECT_FALSE(vm.vm_suspended);
    EXPECT_TRUE(vm.online) << "flags are fresh from the poll";
}

TEST_F(SnapshotTest, FailedTakeLeavesTheVmPaused) {
    fail_when("take");
    EXPECT_EQ(vm.take_snapshot(60), kObjectNotFound);
    EXPECT_TRUE(vm.vm_suspended);
    std::vector<std::string> calls = invocations();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "[controlvm] [vm] [pause]");
    for (const std::string& call : calls) EXPECT_EQ(call.find("resume"), std::string::npos) << call;
    EXPECT_EQ(calls.back(), "[snapshot] [vm] [take] [zarvo_60]") << "retried, never followed by a resume";
}

TEST_F(SnapshotTest, FailedCleanUpAfterTakeIsTheTakesResult) {
    answer("snapshot", "list", "   Name: zarvo_1 (UUID: old1)\n   Name: zarvo_2 (UUID: new1) *\n");
    fail_when("delete old1");
    EXPECT_EQ(vm.take_snapshot(2), kObjectNotFound);
    EXPECT_FALSE(vm.vm_suspended) << "the VM was resumed before the clean-up";
}

TEST_F(SnapshotTest, RestoreCurrentSnapshot) {
    EXPECT_EQ(vm.restore_current_snapshot(), 0);
    EXPECT_EQ(invocations(), std::vector<std::string>{"[snapshot] [vm] [restorecurrent]"});

    forget_invocations();
    fail_when("restorecurrent");
    EXPECT_EQ(vm.restore_current_snapshot(), kObjectNotFound);
    EXPECT_EQ(invocations().size(), 1u) << "a failed restore is not retried";
}

TEST_F(SnapshotTest, AutomaticCheckpointsSwitchedOff) {
    vm.disable_automatic_checkpoints = true;
    EXPECT_EQ(vm.take_snapshot(100), 0);
    EXPECT_EQ(vm.restore_current_snapshot(), 0);
    EXPECT_TRUE(invocations().empty());
    EXPECT_FALSE(vm.vm_suspended);
}

}  // namespace
