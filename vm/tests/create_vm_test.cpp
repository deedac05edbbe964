// create_vm against the stand-in: the command sequence for each
// configuration, read back from the stand-in's command log.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "floppy/floppy_io.h"
#include "platform/errors.h"
#include "stand_in_fixture.h"
#include "vm/vbox_vm.h"

namespace {

typedef std::function<void(vboxmanage::VBOX_VM&)> JOB_SETUP;

class CreateVmTest : public StandInTest {
protected:
    // Prepares a controller the way the job driver does, for a host with the
    // given VirtualBox version, processor features and client version.
    void prepare(const std::string& version, const std::string& features, int client_major, int client_minor,
                 int client_release, const std::string& extra_faults, bool vm_extensions_disabled) {
        vm.clock = &test_clock;
        write_faults("--version version " + version + "\n" + extra_faults);
        char client[200];
        snprintf(client, sizeof(client),
                 "<major_version>%d</major_version><minor_version>%d</minor_version>"
                 "<release>%d</release><slot>1</slot>",
                 client_major, client_minor, client_release);
        load_init_data(std::string(client) + "<host_info><p_features>" + features +
                       "</p_features></host_info>" +
                       (vm_extensions_disabled ? "<vm_extensions_disabled/>" : ""));
        vm.vm_base_name = "zarvo_create";
        vm.vm_description = "result_1";
        vm.vm_cpu_count = "2";
        vm.os_name = "Ubuntu";
        vm.memory_size_mb = 512;
        vm.disk_image_file = "vm_image.vdi";
        vm.iso_image_file = "vm_isocontext.iso";
        vm.cache_disk_file = "vm_cache.vdi";
        vm.floppy_image_file = "vm_floppy_1.img";
        for (const char* image : {"vm_image.vdi", "vm_isocontext.iso", "vm_cache.vdi"}) {
            std::ofstream(image) << "image";
        }
        ASSERT_EQ(vm.prepare_environment(), 0);
        forget_commands();
    }

    // The commands create_vm sent, each as its arguments joined by '|'.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const ARGV& argv : commands()) {
            std::string line;
            for (size_t i = 0; i < argv.size(); ++i) line += (i ? "|" : "") + argv[i];
            lines.push_back(line);
        }
        return lines;
    }

    // Fills in the values known only after the run.
    std::string expand(std::string pattern) const {
        std::string cwd;
        vboxmanage::VBOX_VM probe;
        probe.get_working_directory(cwd);
        const std::pair<std::string, std::string> values[] = {
            {"{SLOT}", cwd},
            {"{GA}", vm.guest_additions_iso},
            {"{PF}", std::to_string(vm.pf_host_port)},
            {"{RDP}", std::to_string(vm.remote_desktop_port)},
        };
        for (const auto& value : values) {
            for (size_t at = pattern.find(value.first); at != std::string::npos;
                 at = pattern.find(value.first)) {
                pattern.replace(at, value.first.size(), value.second);
            }
        }
        return pattern;
    }

    vboxmanage::VBOX_VM vm;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The opening commands for the values prepare sets, such as 512 MB and 2 CPUs. A changed default
// there has to be changed here too.
const std::vector<std::string> COMMON_START = {
    "createvm|--name|zarvo_create|--basefolder|{SLOT}|--ostype|Ubuntu|--register",
    "modifyvm|zarvo_create|--description|result_1",
    "modifyvm|zarvo_create|--memory|512",
    "modifyvm|zarvo_create|--cpus|2",
    "modifyvm|zarvo_create|--acpi|on|--ioapic|on",
    "modifyvm|zarvo_create|--boot1|disk|--boot2|dvd|--boot3|none|--boot4|none",
};

// Devices switched off in this order after the network set-up and before the storage controllers.
const std::vector<std::string> DEVICES_OFF = {
    "modifyvm|zarvo_create|--usb|off",
    "modifyvm|zarvo_create|--uart1|off|--uart2|off",
    "modifyvm|zarvo_create|--lpt1|off|--lpt2|off",
    "modifyvm|zarvo_create|--audio|none",
    "modifyvm|zarvo_create|--clipboard|disabled",
    "modifyvm|zarvo_create|--draganddrop|disabled",
};

// A host whose VirtualBox has no Guest Additions image still gets its VM: the drive stays
// empty instead of naming a medium VirtualBox would refuse.
TEST_F(CreateVmTest, MissingGuestAdditionsImageLeavesTheDriveEmpty) {
    prepare("4.3.12r93733", "fpu vmx sse2", 7, 5, 0, "", false);
    vm.guest_additions_iso.clear();
    testing::internal::CaptureStderr();
    int rc = vm.create_vm();
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << logged;
    EXPECT_NE(joined(sent()).find("storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|1"
                                  "|--device|0|--type|dvddrive|--medium|emptydrive\n"),
              std::string::npos)
        << joined(sent());
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(CreateVmTest, DefaultJobSendsTheWholeSequence) {
    prepare("4.3.12r93733", "fpu vmx sse2", 7, 5, 0, "", false);
    testing::internal::CaptureStderr();
    int rc = vm.create_vm();
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << logged;

    std::vector<std::string> expected = COMMON_START;
    expected.push_back("modifyvm|zarvo_create|--nic1|nat|--natdnsproxy1|on|--cableconnected1|off");
    expected.push_back("modifyvm|zarvo_create|--cableconnected1|off");
    expected.insert(expected.end(), DEVICES_OFF.begin(), DEVICES_OFF.end());
    expected.push_back("storagectl|zarvo_create|--name|Hard Disk Controller|--add|ide|--controller|PIIX4");
    expected.push_back(
        "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|0|--device|0"
        "|--type|hdd|--setuuid||--medium|{SLOT}/vm_image.vdi");
    expected.push_back(
        "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|1|--device|0"
        "|--type|dvddrive|--medium|{GA}");
    expected.push_back("bandwidthctl|zarvo_create|add|zarvo_create_net|--type|network|--limit|1024G");
    // The group limits only the adapter bound to it.
    expected.push_back("modifyvm|zarvo_create|--nicbandwidthgroup1|zarvo_create_net");
    for (std::string& line : expected) line = expand(line);
    EXPECT_EQ(joined(sent()), joined(expected));
    EXPECT_EQ(syntax_errors(), "");
    EXPECT_EQ(vm.vm_name, "zarvo_create");
    EXPECT_EQ(vm.floppy, nullptr);

    // The log lines name each step in order.
    const char* lines[] = {
        "Create VM. (zarvo_create, slot#1)",
        "Setting Memory Size for VM. (512MB)",
        "Setting CPU Count for VM. (2)",
        "Setting Chipset Options for VM.",
        "Setting Boot Options for VM.",
        "Setting Network Configuration for NAT.",
        "Disabling VM Network Access.",
        "Disabling USB Support for VM.",
        "Disabling Drag and Drop Support for VM.",
        "Adding storage controller(s) to VM.",
        "Adding virtual disk drive to VM. (vm_image.vdi)",
        "Adding VirtualBox Guest Additions to VM.",
        "Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)",
    };
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = logged.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        at = found;
    }
}

struct CREATE_CASE {
    const char* name;
    JOB_SETUP job;
    const char* version;
    const char* features;
    int client[3];
    const char* faults;
    bool extensions_disabled;
    int rc;
    // Commands that must be sent in this order (others may come between);
    // a pattern ending in '|' matches every command that starts with it.
    std::vector<const char*> expected;
    // Texts that no command may contain.
    std::vector<const char*> absent;
    // Further checks of the controller after the run.
    std::function<void(const vboxmanage::VBOX_VM&)> check;
};

// For rows with nothing further to check. The test calls check unconditionally, and calling an
// empty std::function would throw.
void no_check(const vboxmanage::VBOX_VM&) {}

const CREATE_CASE CASES[] = {
    {"IsoWithCacheDiskMakesTheControllerSata",
     [](vboxmanage::VBOX_VM& vm) { vm.enable_isocontextualization = vm.enable_cache_disk = true; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk Controller|--add|sata|--controller|IntelAHCI"
      "|--hostiocache|off|--portcount|3",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|0|--device|0|--type|dvddrive"
      "|--medium|{SLOT}/vm_isocontext.iso",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|2|--device|0|--type|dvddrive"
      "|--medium|{GA}",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|1|--device|0|--type|hdd"
      "|--setuuid||--medium|{SLOT}/vm_cache.vdi"},
     {"vm_image.vdi"},
     [](const vboxmanage::VBOX_VM& vm) {
         EXPECT_EQ(vm.vm_disk_controller_type, "sata");
         EXPECT_EQ(vm.vm_disk_controller_model, "IntelAHCI");
     }},
    {"IsoWithAModelOfItsOwnKeepsTheController",
     [](vboxmanage::VBOX_VM& vm) {
         vm.enable_isocontextualization = true;
         vm.vm_disk_controller_type = "scsi";
         vm.vm_disk_controller_model = "BusLogic";
     },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk "
      "Controller|--add|scsi|--controller|BusLogic|--hostiocache|off",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|0|--device|0|--type|dvddrive"
      "|--medium|{SLOT}/vm_isocontext.iso",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|2|--device|0|--type|dvddrive"
      "|--medium|{GA}"},
     {"vm_image.vdi", "vm_cache.vdi", "portcount", "--port|1|"},
     [](const vboxmanage::VBOX_VM& vm) {
         EXPECT_EQ(vm.vm_disk_controller_type, "scsi");
         EXPECT_EQ(vm.vm_disk_controller_model, "BusLogic");
     }},
    {"ScsiTurnsHostCacheOffWithoutPortCount",
     [](vboxmanage::VBOX_VM& vm) {
         vm.vm_disk_controller_type = "scsi";
         vm.vm_disk_controller_model = "LsiLogic";
     },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk "
      "Controller|--add|scsi|--controller|LsiLogic|--hostiocache|off"},
     {"portcount"},
     no_check},
    {"SataOnVirtualBox4218UsesTheOldPortCountOption",
     [](vboxmanage::VBOX_VM& vm) {
         vm.vm_disk_controller_type = "sata";
         vm.vm_disk_controller_model = "IntelAHCI";
     },
     "4.2.18r88780",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk Controller|--add|sata|--controller|IntelAHCI"
      "|--hostiocache|off|--sataportcount|3",
      "bandwidthctl|zarvo_create|add|zarvo_create_net|--type|network|--limit|1024G",
      "modifyvm|zarvo_create|--nicbandwidthgroup1|zarvo_create_net"},
     {"|--portcount|"},
     no_check},
    {"SataOnVirtualBox430UsesTheNewPortCountOption",
     [](vboxmanage::VBOX_VM& vm) {
         vm.vm_disk_controller_type = "sata";
         vm.vm_disk_controller_model = "IntelAHCI";
     },
     "4.3.0r89960",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk Controller|--add|sata|--controller|IntelAHCI"
      "|--hostiocache|off|--portcount|3",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|0|"},
     {"--sataportcount"},
     no_check},
    {"VirtualBox420GetsNoBandwidthGroup",
     [](vboxmanage::VBOX_VM&) {},
     "4.2.0r80737",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk Controller|--add|ide|--controller|PIIX4"},
     {"bandwidthctl"},
     no_check},
    {"NoVtxTurnsAccelerationOffBeforeTheControllers",
     [](vboxmanage::VBOX_VM&) {},
     "4.3.12",
     "fpu sse2",
     {7, 5, 0},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--draganddrop|disabled", "modifyvm|zarvo_create|--hwvirtex|off",
      "storagectl|zarvo_create|"},
     {},
     no_check},
    {"HypervisorFlagTurnsAccelerationOff",
     [](vboxmanage::VBOX_VM&) {},
     "4.3.12",
     "vmx hypervisor",
     {7, 5, 0},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--hwvirtex|off"},
     {},
     no_check},
    {"EarlierAccelerationFailureTurnsItOffOnNewClients",
     [](vboxmanage::VBOX_VM&) {},
     "4.3.12",
     "svm",
     {7, 2, 17},
     "",
     true,
     0,
     {"modifyvm|zarvo_create|--hwvirtex|off"},
     {},
     no_check},
    {"OldClientWithOneCpuFallsBackWithoutAcceleration",
     [](vboxmanage::VBOX_VM& vm) { vm.vm_cpu_count = "1"; },
     "4.3.12",
     "vmx",
     {7, 2, 16},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--cpus|1", "modifyvm|zarvo_create|--hwvirtex|off"},
     {},
     no_check},
    {"NewClientWithOneCpuKeepsAcceleration",
     [](vboxmanage::VBOX_VM& vm) { vm.vm_cpu_count = "1"; },
     "4.3.12",
     "vmx",
     {7, 2, 17},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--cpus|1", "storagectl|zarvo_create|"},
     {"hwvirtex"},
     no_check},
    {"SixtyFourBitGuestNeedingAccelerationIsRefused",
     [](vboxmanage::VBOX_VM& vm) { vm.os_name = "Ubuntu_64"; },
     "4.3.12",
     "fpu sse2",
     {7, 5, 0},
     "",
     false,
     E_INVALID_PARAM,
     {"createvm|--name|zarvo_create|--basefolder|{SLOT}|--ostype|Ubuntu_64|--register",
      "modifyvm|zarvo_create|--draganddrop|disabled"},
     {"storagectl", "hwvirtex", "storageattach"},
     no_check},
    {"PortForwardsListedRulesThenTheWebApplicationOnAFreePort",
     [](vboxmanage::VBOX_VM& vm) {
         vm.enable_network = true;
         vm.pf_guest_port = 80;
         VBOX_PORT_FORWARD local, remote;
         local.host_port = 8022;
         local.guest_port = 22;
         remote.host_port = 9000;
         remote.guest_port = 9001;
         remote.is_remote = true;
         vm.port_forwards = {local, remote};
     },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--cableconnected1|on", "modifyvm|zarvo_create|--natpf1|,tcp,127.0.0.1,8022,,22",
      "modifyvm|zarvo_create|--natpf1|,tcp,,9000,,9001",
      "modifyvm|zarvo_create|--natpf1|,tcp,127.0.0.1,{PF},,80"},
     {},
     [](const vboxmanage::VBOX_VM& vm) {
         EXPECT_GT(vm.pf_host_port, 0);
         ASSERT_EQ(vm.port_forwards.size(), 3u);
         EXPECT_EQ(vm.port_forwards[2].host_port, vm.pf_host_port);
         EXPECT_EQ(vm.port_forwards[2].guest_port, 80);
     }},
    {"NetworkOffMeansNoPortForwards",
     [](vboxmanage::VBOX_VM& vm) { vm.pf_guest_port = 80; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--cableconnected1|off"},
     {"natpf1", "--cableconnected1|on"},
     [](const vboxmanage::VBOX_VM& vm) { EXPECT_EQ(vm.pf_host_port, 0); }},
    {"BridgedNetworkingUsesTheFirstListedInterface",
     [](vboxmanage::VBOX_VM& vm) { vm.network_bridged_mode = true; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--nic1|bridged|--cableconnected1|off", "list|bridgedifs",
      "modifyvm|zarvo_create|--bridgeadapter1|"},
     {"--nic1|nat"},
     no_check},
    {"RemoteDesktopWithExtensionPackListensOnLoopbackOnly",
     [](vboxmanage::VBOX_VM& vm) { vm.enable_remotedesktop = true; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "list:extpacks extpack\n",
     false,
     0,
     {"list|extpacks",
      "modifyvm|zarvo_create|--vrde|on|--vrdeextpack|default|--vrdeauthlibrary|default"
      "|--vrdeauthtype|null|--vrdeaddress|127.0.0.1|--vrdeport|{RDP}"},
     {},
     [](const vboxmanage::VBOX_VM& vm) { EXPECT_GT(vm.remote_desktop_port, 0); }},
    {"RemoteDesktopWithoutExtensionPackIsSkipped",
     [](vboxmanage::VBOX_VM& vm) { vm.enable_remotedesktop = true; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"list|extpacks"},
     {"--vrde"},
     [](const vboxmanage::VBOX_VM& vm) { EXPECT_EQ(vm.remote_desktop_port, 0); }},
    {"FloppyChannelGetsControllerImageAndAttachment",
     [](vboxmanage::VBOX_VM& vm) { vm.enable_floppyio = true; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"storagectl|zarvo_create|--name|Hard Disk Controller|",
      "storagectl|zarvo_create|--name|Floppy Controller|--add|floppy",
      "storageattach|zarvo_create|--storagectl|Hard Disk Controller|--port|1|",
      "storageattach|zarvo_create|--storagectl|Floppy Controller|--port|0|--device|0"
      "|--medium|{SLOT}/vm_floppy_1.img"},
     {},
     [](const vboxmanage::VBOX_VM& vm) {
         ASSERT_NE(vm.floppy, nullptr);
         EXPECT_TRUE(vm.floppy->ready());
         struct stat info;
         ASSERT_EQ(stat("vm_floppy_1.img", &info), 0);
         EXPECT_EQ(info.st_size, FloppyIONS::FLOPPY_IMAGE_SIZE);
     }},
    {"SharedFolderComesLast",
     [](vboxmanage::VBOX_VM& vm) { vm.enable_shared_directory = true; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"bandwidthctl|zarvo_create|", "sharedfolder|add|zarvo_create|--name|shared|--hostpath|{SLOT}/shared"},
     {},
     no_check},
    {"MemoryIsTruncatedToWholeMegabytes",
     [](vboxmanage::VBOX_VM& vm) { vm.memory_size_mb = 2047.9; },
     "4.3.12",
     "vmx",
     {7, 5, 0},
     "",
     false,
     0,
     {"modifyvm|zarvo_create|--memory|2047"},
     {},
     no_check},
};

// GoogleTest finds this by its name and the type's namespace, and prints the row's name in place
// of its raw bytes.
void PrintTo(const CREATE_CASE& c, std::ostream* out) { *out << c.name; }

class CreateVmConfigurationTest : public CreateVmTest, public testing::WithParamInterface<CREATE_CASE> {};

bool matches(const std::string& line, const std::string& pattern) {
    if (!pattern.empty() && pattern.back() == '|') return line.compare(0, pattern.size(), pattern) == 0;
    return line == pattern;
}

TEST_P(CreateVmConfigurationTest, SendsTheCommandsOfTheConfiguration) {
    const CREATE_CASE& c = GetParam();
    prepare(c.version, c.features, c.client[0], c.client[1], c.client[2], c.faults, c.extensions_disabled);
    c.job(vm);
    if (vm.enable_shared_directory) mkdir("shared", 0771);

    testing::internal::CaptureStderr();
    int rc = vm.create_vm();
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc) << logged;

    std::vector<std::string> lines = sent();
    size_t next = 0;
    for (const char* pattern : c.expected) {
        std::string wanted = expand(pattern);
        while (next < lines.size() && !matches(lines[next], wanted)) ++next;
        ASSERT_LT(next, lines.size()) << "missing or out of order: " << wanted << "\n" << joined(lines);
        ++next;
    }
    for (const char* text : c.absent) {
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(text), std::string::npos) << "unexpected: " << line;
        }
    }
    // VirtualBox 4.2 has no description option; the creation goes on without.
    std::string expected_errors;
    if (std::string(c.version).rfind("4.2.", 0) == 0) {
        expected_errors =
            "\"-q\" \"modifyvm\" \"zarvo_create\" \"--description\" \"result_1\"\t"
            "Unknown option: --description\n";
    }
    EXPECT_EQ(syntax_errors(), expected_errors);
    c.check(vm);
}

INSTANTIATE_TEST_SUITE_P(Configurations, CreateVmConfigurationTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<CREATE_CASE>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CreateVmTest, RefusedSixtyFourBitGuestSaysWhy) {
    prepare("4.3.12", "fpu sse2", 7, 2, 16, "", false);
    vm.os_name = "Debian_64";
    vm.vm_cpu_count = "1";
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm.create_vm(), E_INVALID_PARAM);
    std::string logged = testing::internal::GetCapturedStderr();
    const char* lines[] = {
        "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware acceleration "
        "support.",
        "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration support.",
        "NOTE: Upgrading to ZARVO 7.2.16 or better may re-enable hardware acceleration.",
        "ERROR: Invalid configuration.  VM type requires acceleration but the current configuration cannot "
        "support it.",
    };
    for (const char* line : lines) EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
}

// A storage step that fails stops the creation, also when VirtualBox prints no result code.
TEST_F(CreateVmTest, FailingStorageStepStopsTheCreation) {
    struct Row {
        const char* faults;
        const char* model;
        const char* failed_label;
        const char* output;
    } rows[] = {
        {"storagectl fail 0x80004005\n", "PIIX4", "add storage controller (fixed disk)", "(0x80004005)"},
        // An option or value this VirtualBox does not know: a syntax error.
        {"", "Bogus", "add storage controller (fixed disk)", "Invalid --type argument 'Bogus'"},
        // The controller was never added: the attach cannot find it.
        {"storagectl empty\n", "PIIX4", "storage attach (fixed disk)",
         "VBoxManage: error: Could not find a controller named 'Hard Disk Controller'"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model + std::string(" ") + row.faults);
        prepare("4.3.12", "vmx", 7, 5, 0, row.faults, false);
        vm.vm_base_name = "zarvo_create_" + std::to_string(n++);  // one slot holds every row's VM
        vm.vm_disk_controller_model = row.model;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm.create_vm(), static_cast<int>(0x80004005u));
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find(std::string("Error in ") + row.failed_label + " for VM: -2147467259"),
                  std::string::npos)
            << logged;
        EXPECT_NE(logged.find(row.output), std::string::npos) << logged;
        int attaches = 0;
        for (const std::string& line : sent()) attaches += line.find("storageattach") != std::string::npos;
        EXPECT_EQ(attaches, std::string(row.failed_label) == "storage attach (fixed disk)" ? 1 : 0);
    }
}

TEST_F(CreateVmTest, IgnoredDeviceSwitchesDoNotStopTheCreation) {
    prepare("4.3.12", "vmx", 7, 5, 0,
            "modifyvm:--usb fail 0x80004005\nmodifyvm:--description fail 0x80004005\n", false);
    EXPECT_EQ(vm.create_vm(), 0);
    EXPECT_TRUE(pauses.empty()) << "the ignored switches are not retried";
}

TEST_F(CreateVmTest, HostileJobValuesReachVBoxManageUnchanged) {
    prepare("4.3.12", "vmx", 7, 5, 0, "", false);
    const std::string marker = slot_dir + "/ran";
    vm.vm_description = "it's \"$(touch " + marker + ")\" `touch " + marker + "` \\ $HOME\nline two";
    EXPECT_EQ(vm.create_vm(), 0);
    std::vector<ARGV> seen = commands();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], (ARGV{"modifyvm", "zarvo_create", "--description", vm.vm_description}))
        << show(seen[1]);
    struct stat info;
    EXPECT_NE(stat(marker.c_str(), &info), 0) << "a job value ran a command";
}

}  // namespace
