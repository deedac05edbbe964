// Command texts: what is recorded, what errors look like, version differences, two callers at
// once, and the time one invocation takes.
#include <chrono>

#include "sim_fixture.h"

namespace simtest {
namespace {

class Commands : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(sh("createvm --name \"vm\" --basefolder " + q(slot) + " --ostype \"Ubuntu_64\" --register")
                      .status,
                  0);
    }
    std::vector<std::vector<std::string>> command_log() const {
        std::vector<std::vector<std::string>> lines;
        std::stringstream ss(read_file(home + "/sim-commands.log"));
        std::string line;
        while (std::getline(ss, line)) {
            std::vector<std::string> args;
            EXPECT_TRUE(decode_tokens(line, args)) << line;
            lines.push_back(args);
        }
        return lines;
    }
};

TEST_F(Commands, TheCommandLogHoldsTheArgumentsExactlyAsReceived) {
    const std::string nasty = "a \"quoted\" $HOME `date` back\\slash\ttab 'single'";
    ASSERT_EQ(sh("modifyvm \"vm\" --description " + q(nasty) + " ").status, 0);
    auto log = command_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), std::vector<std::string>({"-q", "modifyvm", "vm", "--description", nasty}));
    EXPECT_EQ(value_of(sh("showvminfo \"vm\" --machinereadable").output, "description"),
              "a \\\"quoted\\\" $HOME `date` back\\\\slash\ttab 'single'");
    // Exact argument vectors, also an empty one and a line feed, survive the encoding.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VBOX_USER_HOME", home.c_str(), 1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        execl(stand_in().c_str(), "VBoxManage", "-q", "list", "", "two\nlines", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 2);
    EXPECT_EQ(command_log().back(), std::vector<std::string>({"-q", "list", "", "two\nlines"}));
}

TEST_F(Commands, ErrorsCarryVirtualBoxsTextsAndCodes) {
    struct Row {
        const char* command;
        int status;
        const char* expected;
    } rows[] = {
        {"showvminfo \"nope\" --machinereadable ", 1,
         "VBoxManage: error: Could not find a registered machine named 'nope'\n"
         "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap, "
         "interface IVirtualBox, callee nsISupports\n"
         "VBoxManage: error: Context: \"FindMachine("},
        {"controlvm \"vm\" pause", 1, "VBoxManage: error: Machine 'vm' is not currently running\n"},
        {"snapshot \"vm\" list ", 1, "This machine does not have any snapshots\n"},
        {"snapshot \"vm\" restorecurrent ", 1, "This machine does not have any snapshots\n"},
        {"snapshot \"vm\" delete \"x\" ", 1, "(0x80bb0001)"},
        {"showhdinfo \"/no/such.vdi\" ", 1,
         "VBoxManage: error: Could not find file for the medium '/no/such.vdi' (VERR_FILE_NOT_FOUND)\n"
         "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MediumWrap, interface "
         "IMedium"},
        {"closemedium disk \"/no/such.vdi\" ", 1, "VBOX_E_FILE_ERROR (0x80bb0004)"},
        {"createvm --name \"vm\" --basefolder \"SLOT\" --register", 1, "already exists"},
        {"createvm --name \"x\" --ostype \"Plan9\" --register", 1, "Guest OS type 'Plan9' is invalid"},
        {"storagectl \"vm\" --name \"c\" --remove ", 1, "(0x80bb0001)"},
        {"storagectl \"vm\" --name \"c\" --hostiocache on", 1, "(0x80bb0001)"},
        {"bandwidthctl \"vm\" set \"vm_net\" --limit 512K ", 1,
         "Could not find a bandwidth group named 'vm_net'"},
        {"sharedfolder add \"vm\" --name \"s\" --hostpath \"relative\"", 1, "is not absolute"},
        {"startvm \"vm\" --type bogus", 1, "Invalid session type 'bogus'"},
        {"modifyvm \"vm\" --cpus 0 ", 1, "(0x80070057)"},
        {"modifyvm \"vm\" --memory 3 ", 1,
         "Invalid RAM size: 3 MB (must be in range [4, 2097152] MB)\n"
         "VBoxManage: error: Details: code NS_ERROR_INVALID_ARG (0x80070057)"},
        // The machine is looked up before its options are read.
        {"modifyvm \"nope\" --memroy 64 ", 1, "Could not find a registered machine named 'nope'"},
    };
    for (auto& row : rows) {
        std::string command = row.command;
        size_t at = command.find("SLOT");
        if (at != std::string::npos) command.replace(at, 4, slot);
        SCOPED_TRACE(command);
        Result r = sh(command);
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
    }
    // A missing controller is reported by the attach itself, without a result code.
    Result attach =
        sh("storageattach \"vm\" --storagectl \"c\" --port 0 --device 0 --type hdd --medium \"x\" ");
    EXPECT_EQ(attach.status, 1);
    EXPECT_EQ(attach.output, "VBoxManage: error: Could not find a controller named 'c'\n");
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log")) << read_file(home + "/sim-syntax-errors.log");
}

TEST_F(Commands, SyntaxErrorsAreRecordedAndCarryNoResultCode) {
    const char* commands[] = {
        "frobnicate",
        "modifyvm \"vm\" --memroy 64",
        "modifyvm \"vm\" --boot1 cdrom",
        "modifyvm \"vm\" --acpi maybe",
        "modifyvm \"vm\" --memory",
        "modifyvm \"vm\" ",
        "storagectl \"vm\" --name \"c\" --add \"nvme-ish\"",
        "storagectl \"vm\" --name \"c\" --add sata --sataportcount 3",
        "storageattach \"vm\" --storagectl \"c\" --port 0 --device 0 --type cdrom --medium x",
        "bandwidthctl \"vm\" add \"g\" --type network --limit 5X",
        "snapshot \"vm\" take",
        "controlvm \"vm\" explode",
        "createvm --register",
        "debugvm \"vm\" statistics --bogus",
    };
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        Result r = sh(c);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output.find("(0x"), std::string::npos) << r.output;
    }
    std::stringstream ss(read_file(home + "/sim-syntax-errors.log"));
    std::string line;
    std::vector<std::string> messages;
    while (std::getline(ss, line)) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::vector<std::string> args;
        EXPECT_TRUE(decode_tokens(line.substr(0, tab), args)) << line;
        EXPECT_EQ(args.at(0), "-q");
        messages.push_back(line.substr(tab + 1));
    }
    ASSERT_EQ(messages.size(), sizeof(commands) / sizeof(commands[0]));
    EXPECT_EQ(messages[0], "Invalid command 'frobnicate'");
    EXPECT_EQ(messages[1], "Unknown option: --memroy");
    EXPECT_EQ(messages[2], "Invalid boot device 'cdrom'");
    EXPECT_EQ(messages[5], "Not enough parameters");
}

TEST_F(Commands, TheEmulatedVersionChangesWhatIsAcceptedAndPrinted) {
    struct Row {
        const char* version;
        const char* command;
        int status;
        const char* expected;
    } rows[] = {
        {"4.2.18r88780",
         "storagectl \"vm\" --name \"a\" --add \"sata\" --controller \"IntelAHCI\" --hostiocache off "
         "--sataportcount 3",
         0, ""},
        {"4.3.12r93733",
         "storagectl \"vm\" --name \"b\" --add \"sata\" --controller \"IntelAHCI\" --hostiocache off "
         "--portcount 3",
         0, ""},
        {"4.3.12r93733", "storagectl \"vm\" --name \"c\" --add \"sata\" --sataportcount 3", 2,
         "Unknown option: --sataportcount"},
        {"4.2.18r88780", "modifyvm \"vm\" --description \"d\" ", 2, "Unknown option: --description"},
        {"4.2.18r88780", "controlvm \"vm\" pause", 1,
         "Invalid machine state: PoweredOff (must be Running, Paused or Stuck)\n"
         "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component Console,"},
        {"7.0.14r161095", "controlvm \"vm\" pause", 1, "Machine 'vm' is not currently running.\n"},
        {"4.2.18r88780",
         "showhdinfo "
         "DISK",
         0, "Logical size:         0 MBytes\n"},
        {"7.0.14r161095", "--version", 0, "7.0.14r161095\n"},
        {"5.1.38r122592", "modifyvm \"vm\" --memory 1048577", 1,
         "Invalid RAM size: 1048577 MB (must be in range [4, 1048576] MB)"},
        {"6.1.50r161033", "modifyvm \"vm\" --memory 1048577", 0, ""},
    };
    write_file(slot + "/d.vdi", "x");
    for (auto& row : rows) {
        std::string command = row.command;
        size_t at = command.find("DISK");
        if (at != std::string::npos) command.replace(at, 4, q(slot + "/d.vdi"));
        SCOPED_TRACE(std::string(row.version) + " " + command);
        set_faults(std::string("* version ") + row.version + "\n");
        Result r = sh(command);
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
    }
}

TEST_F(Commands, EachVersionTakesOnePortCountOption) {
    // 4.3.0 renamed the option: from then on the old name is unknown.
    struct Row {
        const char* version;
        const char* taken;
        const char* refused;
    } rows[] = {{"4.2.0r1", "--sataportcount", "--portcount"},
                {"4.2.18r1", "--sataportcount", "--portcount"},
                {"4.3.0r1", "--portcount", "--sataportcount"},
                {"4.3.12r1", "--portcount", "--sataportcount"},
                {"7.0.14r1", "--portcount", "--sataportcount"}};
    int n = 0;
    for (auto& row : rows) {
        SCOPED_TRACE(row.version);
        set_faults(std::string("--version version ") + row.version + "\n");
        std::string ctl = "c" + std::to_string(n++);
        std::string add =
            "storagectl \"vm\" --name " + q(ctl) + " --add \"sata\" --controller \"IntelAHCI\" ";
        Result refused = sh(add + row.refused + " 3");
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_NE(refused.output.find(std::string("Unknown option: ") + row.refused), std::string::npos)
            << refused.output;
        Result taken = sh(add + row.taken + " 3");
        EXPECT_EQ(taken.status, 0) << taken.output;
    }
}

TEST_F(Commands, StateQueriesWhileRunningAndChangesThatNeedAStoppedMachine) {
    write_file(slot + "/disk.vdi", "#!sim-guest\nsleep 100\n");
    ASSERT_EQ(sh("storagectl \"vm\" --name \"Hard Disk Controller\" --add ide --controller PIIX4").status, 0);
    Result range =
        sh("storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 2 --device 0 --type dvddrive "
           "--medium emptydrive");
    EXPECT_EQ(range.status, 1);
    EXPECT_NE(range.output.find("out of range"), std::string::npos) << range.output;
    // An empty Guest Additions path is an API failure, not a syntax error.
    Result empty =
        sh("storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 1 --device 0 --type dvddrive "
           "--medium \"\" ");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.output.find("(0x80bb0004)"), std::string::npos) << empty.output;
    ASSERT_EQ(sh("storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd "
                 "--medium " +
                 q(slot + "/disk.vdi"))
                  .status,
              0);
    ASSERT_EQ(sh("bandwidthctl \"vm\" add \"vm_net\" --type network --limit 1024G ").status, 0);
    ASSERT_EQ(sh("startvm \"vm\"").status, 0);
    Result locked = sh("modifyvm \"vm\" --cableconnected1 off ");
    EXPECT_NE(locked.output.find("is already locked for a session (or being unlocked)"), std::string::npos);
    EXPECT_NE(locked.output.find("(0x80bb0007)"), std::string::npos);
    // The lock comes before the options are read.
    EXPECT_NE(sh("modifyvm \"vm\" --memroy 64").output.find("(0x80bb0007)"), std::string::npos);
    EXPECT_NE(sh("unregistervm \"vm\" --delete ").output.find("(0x80bb0007)"), std::string::npos);
    Result again = sh("startvm \"vm\"");
    EXPECT_NE(again.output.find("is already locked by a session (or being locked or unlocked)"),
              std::string::npos);
    EXPECT_EQ(sh("controlvm \"vm\" cpuexecutioncap 50 ").status, 0);
    EXPECT_NE(sh("controlvm \"vm\" cpuexecutioncap 0 ").output.find("(0x80070057)"), std::string::npos);
    EXPECT_EQ(sh("controlvm \"vm\" setlinkstate1 off").status, 0);
    ASSERT_EQ(sh("bandwidthctl \"vm\" set \"vm_net\" --limit 512K ").status, 0);
    Result add = sh("bandwidthctl \"vm\" add \"other\" --type network --limit 1 ");
    EXPECT_EQ(add.status, 0) << "VirtualBox refuses but exits 0";
    EXPECT_NE(add.output.find("cannot be created while the VM is running"), std::string::npos);
    std::string info = sh("showvminfo \"vm\" --machinereadable").output;
    EXPECT_NE(info.find("cpuexecutioncap=50\n"), std::string::npos);
    EXPECT_NE(info.find("cableconnected1=\"off\"\n"), std::string::npos);
    EXPECT_NE(info.find("BandwidthGroup0=vm_net,Network,524288\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("other"), std::string::npos);
    Result pause2 = sh("controlvm \"vm\" resume");
    EXPECT_NE(pause2.output.find("Cannot resume the machine as it is not paused"), std::string::npos);
    Result closing = sh("closemedium disk " + q(slot + "/disk.vdi"));
    EXPECT_NE(closing.output.find("cannot be closed because it is still attached to 1 virtual machines"),
              std::string::npos);
}

TEST_F(Commands, ConcurrentInvocationsOnOneHomeAreSerialised) {
    const int kCallers = 8;
    std::vector<std::thread> threads;
    std::vector<Result> results(kCallers * 2);
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] {
            std::string name = "par" + std::to_string(i);
            results[i] = sh("createvm --name " + q(name) + " --basefolder " + q(slot) + " --register");
            results[kCallers + i] = sh("modifyvm " + q(name) + " --memory " + std::to_string(100 + i) + " ");
        });
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_EQ(r.status, 0) << r.output;
    std::string vms = sh("list vms").output;
    for (int i = 0; i < kCallers; ++i) {
        std::string name = "par" + std::to_string(i);
        EXPECT_NE(vms.find("\"" + name + "\" {"), std::string::npos) << vms;
        EXPECT_EQ(value_of(sh("showvminfo " + name + " --machinereadable").output, "memory"),
                  std::to_string(100 + i));
    }
    EXPECT_EQ(command_log().size(), 1u + 2 * kCallers + 1 + kCallers);
    for (auto& e : std::filesystem::directory_iterator(home))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos)
            << "no temporary state left: " << e.path();
}

// Two invocations changing one machine at once: the second meets the first's session at once,
// as on VirtualBox, instead of waiting for it.
TEST_F(Commands, ASecondChangeOfAMachineInUseMeetsItsSession) {
    set_faults("modifyvm:--memory hang 5\n");
    size_t logged = command_log().size();
    Result first;
    std::thread holder([&] { first = sh("modifyvm \"vm\" --memory 200 "); });
    // The first holds the session from its start; give it a moment past its log line to take it.
    for (int i = 0; i < 500 && command_log().size() == logged; ++i) usleep(10000);
    usleep(1000000);
    Result second = sh("modifyvm \"vm\" --cpus 2 ");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("(0x80bb0007)"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("The machine 'vm' is already locked for a session (or being unlocked)"),
              std::string::npos);
    Result start = sh("startvm \"vm\" --type headless");
    EXPECT_NE(start.output.find("is already locked by a session (or being locked or unlocked)"),
              std::string::npos)
        << start.output;
    EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable").status, 0) << "queries take no session";
    holder.join();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(sh("modifyvm \"vm\" --cpus 2 ").status, 0) << "the session is free again";
    std::string info = sh("showvminfo \"vm\" --machinereadable").output;
    EXPECT_EQ(value_of(info, "memory"), "200");
    EXPECT_EQ(value_of(info, "cpus"), "2");
    EXPECT_EQ(value_of(info, "VMState"), "poweroff");
}

TEST_F(Commands, AnInvocationKilledHalfWayLeavesAReadableState) {
    // A large description makes every state write long enough to be cut now and then.
    std::string big(300000, 'x');
    for (int i = 0; i < 40; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("VBOX_USER_HOME", home.c_str(), 1);
            std::string memory = std::to_string(100 + i);
            execl(stand_in().c_str(), "VBoxManage", "-q", "modifyvm", "vm", "--memory", memory.c_str(),
                  "--description", big.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>((i % 10) * 300));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        Result r = sh("showvminfo \"vm\" --machinereadable ");
        ASSERT_EQ(r.status, 0) << "after kill " << i << ": " << r.output.substr(0, 400);
        long memory = std::atol(value_of(r.output, "memory").c_str());
        EXPECT_TRUE(memory == 128 || (memory >= 100 && memory <= 100 + i)) << memory;
    }
    EXPECT_EQ(sh("modifyvm \"vm\" --memory 64 ").status, 0);
    EXPECT_FALSE(exists(home + "/sim-state.txt.tmp")) << "a temporary file left by a killed writer is reused";
}

TEST_F(Commands, ListingsHoldTheLinesCallersSearchFor) {
    std::string host = sh("list hostinfo ").output;
    EXPECT_NE(host.find("\nProcessor count: "), std::string::npos) << host;
    std::string props = sh("list systemproperties").output;
    size_t at = props.find("Default Guest Additions ISO:     ");
    ASSERT_NE(at, std::string::npos) << props;
    std::string iso = props.substr(at + 33, props.find('\n', at) - at - 33);
    EXPECT_TRUE(exists(iso)) << iso;
    EXPECT_EQ(sh("list extpacks").output, "Extension Packs: 0\n");
    Result b = sh("list bridgedifs");
    EXPECT_EQ(b.status, 0);
    if (!b.output.empty()) {
        EXPECT_EQ(b.output.compare(0, 17, "Name:            "), 0) << b.output;
    }
}

// Not a timed assertion: prints the cost of one invocation for the record.
TEST_F(Commands, BenchmarkOneInvocation) {
    const int kRuns = 200;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            setenv("VBOX_USER_HOME", home.c_str(), 1);
            execl(stand_in().c_str(), "VBoxManage", "-q", "showvminfo", "vm", "--machinereadable",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_EQ(WEXITSTATUS(st), 0);
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / kRuns;
    std::printf("[ BENCH    ] one showvminfo invocation (fork+exec+run): %.2f ms\n", ms);
    RecordProperty("ms_per_invocation", std::to_string(ms));
}

}  // namespace
}  // namespace simtest
