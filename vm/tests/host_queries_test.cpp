// The controller's queries about the host and the VirtualBox installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/errors.h"
#include "snapshot_scripted_vboxmanage.h"
#include "stand_in_fixture.h"
#include "vm/output_readers.h"
#include "vm/vbox_vm.h"

namespace {

class HostQueryTest : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        vm.clock = &test_clock;
    }
    vboxmanage::VBOX_VM vm;
};

TEST_F(HostQueryTest, PrepareEnvironmentKeepsTheGivenUserHome) {
    write_faults("--version version 4.3.12r93733\n");
    load_init_data("<slot>1</slot>");
    ASSERT_EQ(vm.prepare_environment(), 0);
    EXPECT_EQ(vm.hypervisor_home_dir, home_dir);
    EXPECT_STREQ(getenv("VBOX_USER_HOME"), home_dir.c_str());
    EXPECT_EQ(vm.hypervisor_version, "VirtualBox VboxManage Interface (Version: 4.3.12r93733)");

    std::string listed;
    EXPECT_EQ(vm.find_guest_additions(listed), 0);
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(vm.guest_additions_iso, listed);
    // The same listing's most CPUs a guest may have.
    EXPECT_EQ(vm.most_guest_cpus, 32);
    EXPECT_EQ(syntax_errors(), "");
}

// Warnings printed before the version (7.0.16 and later, for a user name that is not the
// effective user's) are logged once and leave the version readable.
TEST_F(HostQueryTest, VersionIsReadFromItsOwnLine) {
    write_faults("--version version 7.0.18r162988\n* user-warning\n");
    load_init_data("<slot>1</slot>");
    testing::internal::CaptureStderr();
    ASSERT_EQ(vm.prepare_environment(), 0);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vm.hypervisor_version, "VirtualBox VboxManage Interface (Version: 7.0.18r162988)");
    EXPECT_TRUE(vm.version_newer_than(4, 3, 0));
    EXPECT_EQ(count_of(logged, "Environment variable LOGNAME or USER does not correspond"), 1) << logged;
    EXPECT_NE(logged.find("WARNING: VBoxManage printed more than its version"), std::string::npos) << logged;
}

TEST(HypervisorVersionText, PicksTheLineThatLooksLikeAVersion) {
    const struct {
        const char* output;
        const char* version;
        const char* other;
    } cases[] = {
        {"6.1.50r161033\n", "6.1.50r161033", ""},
        {"WARNING: a\r\n7.0.18r162988\r\n", "7.0.18r162988", "WARNING: a\n"},
        {"WARNING: The vboxdrv kernel module is not loaded.\n\n   sudo x\n5.1.6_Debianr110634\n",
         "5.1.6_Debianr110634", "WARNING: The vboxdrv kernel module is not loaded.\n   sudo x\n"},
        {"no version\nhere\n", "no versionhere", ""},  // nothing better: the whole text, as before
    };
    for (const auto& c : cases) {
        std::string other;
        EXPECT_EQ(hypervisor_version_text(c.output, other),
                  std::string("VirtualBox VboxManage Interface (Version: ") + c.version + ")")
            << c.output;
        EXPECT_EQ(other, c.other) << c.output;
    }
}

TEST(SystemProperties, MostGuestCpusIsAWholePositiveCountOrUnknown) {
    const struct {
        const char* listing;
        int most;
    } cases[] = {
        {"API version:                     7_0\nMaximum guest CPU count:         64\n", 64},
        {"Maximum guest CPU count:         32", 32},
        {"Maximum guest CPU count:         \n", 0},
        {"Maximum guest CPU count:         -4\n", 0},
        {"Maximum guest CPU count:         32 CPUs\n", 0},
        {"Maximum guest RAM size:          2097152 Megabytes\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(most_guest_cpus_listed(c.listing), c.most) << c.listing;
}

TEST_F(HostQueryTest, SandboxOrMissingHomeMovesTheUserHomeBesideTheProject) {
    std::string project_dir = slot_dir + "/projects/example";
    ASSERT_EQ(system(("mkdir -p '" + project_dir + "'").c_str()), 0);
    std::string expected_home = project_dir + "/../virtualbox";
    std::string home = getenv("HOME");

    struct {
        const char* init_data_flags;
        bool unset_home;
    } cases[] = {{"<using_sandbox/>", false}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unset_home ? "HOME unset" : "sandbox");
        setenv("VBOX_USER_HOME", home_dir.c_str(), 1);
        if (c.unset_home) unsetenv("HOME");
        load_init_data("<project_dir>" + project_dir + "</project_dir>" + c.init_data_flags);
        vboxmanage::VBOX_VM fresh;
        EXPECT_EQ(fresh.prepare_environment(), 0);
        EXPECT_EQ(fresh.hypervisor_home_dir, expected_home);
        EXPECT_STREQ(getenv("VBOX_USER_HOME"), expected_home.c_str());
        struct stat info;
        EXPECT_EQ(stat(expected_home.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        setenv("HOME", home.c_str(), 1);
    }
}

TEST_F(HostQueryTest, WithoutUserHomeVirtualBoxUsesItsDefaultUnderHome) {
    unsetenv("VBOX_USER_HOME");
    load_init_data("<slot>1</slot>");
    EXPECT_EQ(vm.prepare_environment(), 0);
    EXPECT_EQ(vm.hypervisor_home_dir, home_dir + "/.VirtualBox");
    EXPECT_EQ(getenv("VBOX_USER_HOME"), nullptr) << "the default is not exported";
}

TEST_F(HostQueryTest, FailedVersionQueryFailsPreparation) {
    write_faults("--version fail 0x80004005\n");
    load_init_data("<slot>1</slot>");
    EXPECT_EQ(vm.prepare_environment(), static_cast<int>(0x80004005u));
    EXPECT_EQ(vm.hypervisor_version, "");
    EXPECT_EQ(pauses.size(), 5u) << "the version query retries every failure";
}

TEST(VersionNewerThan, ComparesTheInstalledVersionLexicographically) {
    struct {
        const char* version;
        int major, minor, release;
        bool newer;
    } cases[] = {
        {"4.3.12\n", 4, 3, 0, true},      {"4.3.12", 4, 3, 12, false}, {"4.3.12", 4, 2, 0, true},
        {"4.3.12r93733", 4, 3, 11, true}, {"4.2.0", 4, 2, 0, false},   {"4.2.18", 4, 2, 0, true},
        {"5.0.0", 4, 3, 99, true},        {"4.1.99", 4, 2, 0, false},  {"4.2", 4, 0, 0, false},
        {"unknown", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        vboxmanage::VBOX_VM vm;
        vm.hypervisor_version = std::string("VirtualBox VboxManage Interface (Version: ") + c.version + ")";
        EXPECT_EQ(vm.version_newer_than(c.major, c.minor, c.release), c.newer)
            << c.version << " vs " << c.major << "." << c.minor << "." << c.release;
    }
    vboxmanage::VBOX_VM unprepared;
    EXPECT_FALSE(unprepared.version_newer_than(0, 0, 0));
}

TEST_F(HostQueryTest, HostReadinessNamesTheLastFailingCheck) {
    struct {
        const char* faults;
        bool ready;
        const char* message;
        const char* logged;
    } cases[] = {
        {"", true, "untouched", ""},
        {"list:hostinfo empty\n", false, "Communication with VM Hypervisor failed.",
         "WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).\n"},
        {"list:hostinfo no-processor-count\n", false, "Communication with VM Hypervisor failed.",
         "WARNING: Communication with VM Hypervisor failed.\n"},
        {"list:hostinfo no-processor-count\n* vboxdrv-warning\n", false,
         "Please update/recompile VirtualBox kernel drivers.",
         "WARNING: Please update/recompile VirtualBox kernel drivers.\n"},
    };
    for (const auto& c : cases) {
        write_faults(c.faults);
        std::string message = "untouched";
        testing::internal::CaptureStderr();
        bool ready = vm.check_host_ready(message);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ready, c.ready) << c.faults;
        EXPECT_EQ(message, c.message) << c.faults;
        if (*c.logged) {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << c.faults << logged;
        } else {
            EXPECT_EQ(logged.find("WARNING"), std::string::npos) << logged;
        }
    }
}

TEST_F(HostQueryTest, KernelModuleWarningLogsThreeLines) {
    write_faults("list:hostinfo no-processor-count\n* vboxdrv-warning\n");
    std::string message;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vm.check_host_ready(message));
    std::string logged = testing::internal::GetCapturedStderr();
    size_t first = logged.find("WARNING: Communication with VM Hypervisor failed.\n");
    size_t second = logged.find("WARNING: The vboxdrv kernel module is not loaded.\n");
    size_t third = logged.find("WARNING: Please update/recompile VirtualBox kernel drivers.\n");
    ASSERT_NE(first, std::string::npos) << logged;
    ASSERT_NE(second, std::string::npos) << logged;
    ASSERT_NE(third, std::string::npos) << logged;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(HostQueryTest, ExtensionPackNeedsBothNames) {
    EXPECT_FALSE(vm.detect_extension_pack());
    write_faults("list:extpacks extpack\n");
    EXPECT_TRUE(vm.detect_extension_pack());
    write_faults("--version version 7.1.4r165100\nlist:extpacks extpack\n");
    EXPECT_TRUE(vm.detect_extension_pack()) << "7.1 names the pack without \"VM\"";
    write_faults("list:extpacks fail 0x80004005\n");
    EXPECT_FALSE(vm.detect_extension_pack());
    EXPECT_TRUE(pauses.empty()) << "the extension pack query is not retried";
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(HostQueryTest, BridgedInterfaceIsTheFirstListed) {
    std::string name;
    EXPECT_EQ(vm.find_default_bridged_interface(name), 0);
    EXPECT_FALSE(name.empty());
    ARGV last = commands().back();
    EXPECT_EQ(last, (ARGV{"list", "bridgedifs"})) << show(last);
}

TEST_F(HostQueryTest, ListingValueIsTrimmedAndAMissingOneIsNotFound) {
    struct {
        const char* output;
        int rc;
        const char* value;
    } cases[] = {
        {"Name:   eth0  \nGUID: 1\n\nName: eth1\n", 0, "eth0"},
        {"Name:     \nGUID: 1\n", E_NOT_FOUND, ""},
        {"GUID: 1\n", E_NOT_FOUND, "before"},
        {"Name: eth0\nVBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n",
         static_cast<int>(0x80004005u), "eth0"},
    };
    use_canned_output("");
    for (const auto& c : cases) {
        std::ofstream(slot_dir + "/canned/output.txt") << c.output;
        std::string name = "before";
        EXPECT_EQ(vm.find_default_bridged_interface(name), c.rc) << c.output;
        EXPECT_EQ(name, c.value) << c.output;
    }
}

TEST_F(HostQueryTest, NetworkCountersAreSummed) {
    vm.vm_name = "zarvo_counters";
    struct {
        const char* output;
        int rc;
        double bytes;
    } cases[] = {
        {"<Counter c=\"100\" unit=\"bytes\" name=\"/Devices/E1000/0/ReceiveBytes\"/>\n"
         "<Counter c=\"20\" unit=\"bytes\"/>\n<Counter c=\"3.5\" unit=\"bytes\"/>\n",
         0, 123.5},
        {"<Statistics>\n</Statistics>\n", 0, 0},
        {"VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002)\n",
         static_cast<int>(0x80bb0002u), -1},
    };
    use_canned_output("");
    for (const auto& c : cases) {
        std::ofstream(slot_dir + "/canned/output.txt") << c.output;
        double received = -1, sent = -1;
        EXPECT_EQ(vm.query_bytes_received(received), c.rc) << c.output;
        EXPECT_EQ(received, c.bytes) << c.output;
        EXPECT_EQ(vm.query_bytes_sent(sent), c.rc) << c.output;
        EXPECT_EQ(sent, c.bytes) << c.output;
    }
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_NE(replay.find("VBoxManage -q debugvm \"zarvo_counters\" statistics --pattern "
                          "\"/Devices/*/ReceiveBytes\" \n"),
              std::string::npos)
        << replay;
    EXPECT_NE(replay.find("VBoxManage -q debugvm \"zarvo_counters\" statistics --pattern "
                          "\"/Devices/*/TransmitBytes\" \n"),
              std::string::npos)
        << replay;
}

}  // namespace
