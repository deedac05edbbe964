// The fault file: each fault as a row, counted faults, faults at start-up, and mistakes.
#include "sim_fixture.h"

#include <csignal>

namespace simtest {
namespace {

class Faults : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(sh("createvm --name \"vm\" --basefolder " + q(slot) + " --ostype \"Ubuntu_64\" --register")
                      .status,
                  0);
    }
    void faults(const std::string& text) { set_faults(text); }
};

TEST_F(Faults, EachFaultShowsAsTheRealToolShowsIt) {
    struct Row {
        const char* rule;
        const char* command;
        int status;
        const char* expected;  // in the output; "" means the output is empty
        const char* absent;    // not in the output
    } rows[] = {
        {"modifyvm fail 0x80bb0007", "modifyvm \"vm\" --memory 64 ", 1,
         "VBoxManage: error: The machine 'vm' is already locked for a session (or being unlocked)\n"
         "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component MachineWrap, "
         "interface IMachine, callee nsISupports\n",
         nullptr},
        {"showvminfo fail 0x80bb0001", "showvminfo \"vm\" --machinereadable ", 1, "(0x80bb0001)", "VMState="},
        // The service cannot be created: the Linux form, and the Windows one where its code is named.
        {"* fail 0x80040154", "list hostinfo", 1,
         "VBoxManage: error: Failed to create the VirtualBox object!\n"
         "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not registered "
         "(extended info not available)\n"
         "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to start.\n",
         "Processor"},
        {"* fail 0x80080005", "list hostinfo", 1,
         "VBoxManage.exe: error: Failed to create the VirtualBox object!\n"
         "VBoxManage.exe: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed "
         "(extended info not available)\n",
         "Processor"},
        // The service went away: Linux by default, Windows only when asked by name.
        {"list:hostinfo rpc", "list hostinfo", 1,
         "VBoxManage: error: Code NS_ERROR_CALL_FAILED (0x800706BE) - Call to remote object failed (extended "
         "info not available)\n"
         "VBoxManage: error: Context: ",
         "RPC_S_SERVER_UNAVAILABLE"},
        {"list fail 0x800706be", "list hostinfo", 1,
         "VBoxManage: error: Code NS_ERROR_CALL_FAILED (0x800706BE) - ", "RPC_S_SERVER_UNAVAILABLE"},
        {"list:hostinfo rpc RPC_S_SERVER_UNAVAILABLE", "list hostinfo", 1,
         "VBoxManage.exe: error: Code RPC_S_SERVER_UNAVAILABLE (0x800706BA) - The RPC server is unavailable. "
         "(extended info not available)\n",
         "NS_ERROR_CALL_FAILED"},
        {"controlvm fail 0x80bb0001", "controlvm \"vm\" pause", 1, "(0x80bb0001)", "not currently running"},
        {"list empty", "list hostinfo", 1, "", nullptr},
        {"list:hostinfo no-processor-count", "list hostinfo", 0,
         "Processor online count: ", "Processor count:"},
        {"* vboxdrv-warning", "list hostinfo", 0,
         "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n", nullptr},
        {"--version version 4.2.18r88780", "--version", 0, "4.2.18r88780\n", nullptr},
        {"list:extpacks extpack", "list extpacks", 0, "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n",
         "Packs: 0"},
        {"--version version 7.1.4r165100\nlist:extpacks extpack", "list extpacks", 0,
         "Pack no. 0:   Oracle VirtualBox Extension Pack\n", "Oracle VM"},
        // From 7.0.16 a user name that is not the effective user's is warned about before the output.
        {"--version version 7.0.18r162988\n* user-warning", "--version", 0,
         "WARNING: Environment variable LOGNAME or USER does not correspond to effective user "
         "id.\n7.0.18r162988\n",
         nullptr},
        {"list:hostinfo hang 0.2", "list hostinfo", 0, "Processor count: ", nullptr},
        {"showvminfo state teleportingahead", "showvminfo \"vm\" --machinereadable ", 0,
         "VMState=\"teleportingahead\"\nVMStateChangeTime=", "poweroff"},
        {"showvminfo cut-state", "showvminfo \"vm\" --machinereadable ", 0, "VMState=\"po",
         "VMStateChangeTime"},
        {"# only a comment\n\n", "list hostinfo", 0, "Processor count: ", nullptr},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.rule);
        faults(std::string(row.rule) + "\n");
        Result r = sh(row.command);
        EXPECT_EQ(r.status, row.status) << r.output;
        if (row.expected[0]) {
            EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.output, "");
        }
        if (row.absent) {
            EXPECT_EQ(r.output.find(row.absent), std::string::npos) << r.output;
        }
    }
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log"));
}

TEST_F(Faults, ACountedFaultActsThatOftenAndADifferentMatchNotAtAll) {
    faults("showvminfo fail 0x80004005 times=2\nstartvm fail 0x80004005\n");
    EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable ").status, 1);
    EXPECT_EQ(sh("list vms").status, 0);  // another command does not use up the count
    EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable ").status, 1);
    Result third = sh("showvminfo \"vm\" --machinereadable ");
    EXPECT_EQ(third.status, 0);
    EXPECT_NE(third.output.find("VMState=\"poweroff\""), std::string::npos);
    // Rewriting the line starts its count afresh.
    faults("showvminfo  fail 0x80004005 times=1\n");
    EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable ").status, 1);
    EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable ").status, 0);
}

// after= lets the first matching invocations pass; with times= the rule acts that often after them.
TEST_F(Faults, AnAfterCountLetsTheFirstInvocationsPass) {
    const std::string query = "showvminfo \"vm\" --machinereadable ";
    faults("showvminfo fail 0x80004005 after=1\n");
    EXPECT_EQ(sh(query).status, 0);
    EXPECT_EQ(sh(query).status, 1);
    EXPECT_EQ(sh(query).status, 1);
    faults("showvminfo fail 0x80004005 times=1 after=2\n");
    EXPECT_EQ(sh(query).status, 0);
    EXPECT_EQ(sh("list vms").status, 0);  // another command does not count
    EXPECT_EQ(sh(query).status, 0);
    EXPECT_EQ(sh(query).status, 1);
    EXPECT_EQ(sh(query).status, 0);
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log"));
}

TEST_F(Faults, AWordMatchPicksTheSubcommand) {
    ASSERT_EQ(sh("storagectl \"vm\" --name \"Hard Disk Controller\" --add ide").status, 0);
    write_file(slot + "/disk.vdi", "#!sim-guest\nsleep 100\n");
    ASSERT_EQ(sh("storageattach \"vm\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd "
                 "--medium " +
                 q(slot + "/disk.vdi"))
                  .status,
              0);
    ASSERT_EQ(sh("modifyvm \"vm\" --boot1 disk").status, 0);
    faults("controlvm:poweroff ignore\ncontrolvm:savestate ignore\n");
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    ASSERT_EQ(sh("controlvm \"vm\" pause").status, 0);
    EXPECT_EQ(vm_state("vm"), "paused");
    ASSERT_EQ(sh("controlvm \"vm\" resume").status, 0);
    Result off = sh("controlvm \"vm\" poweroff");
    EXPECT_EQ(off.status, 0);
    EXPECT_NE(off.output.find("100%"), std::string::npos);
    EXPECT_EQ(sh("controlvm \"vm\" savestate").status, 0);
    EXPECT_EQ(vm_state("vm"), "running") << "the VM ignores poweroff and savestate";
    EXPECT_EQ(vm_processes().size(), 1u);
}

// Kept apart from Faults because these tests build vm themselves with create_configured_vm, while
// Faults::SetUp has already registered a machine under that name.
class StartFaults : public SimTest {};

TEST_F(StartFaults, StartupFaultsShowInStateAndLog) {
    create_configured_vm("vm", "log alive\nsleep 100\n");
    // The VM log never gets the process id, although the VM runs.
    set_faults("startvm no-process-id\n");
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    EXPECT_TRUE(eventually([&] { return log_of("vm").find("Guest Log: alive") != std::string::npos; }));
    EXPECT_EQ(log_of("vm").find("Process ID: "), std::string::npos);
    EXPECT_EQ(vm_state("vm"), "running");
    ASSERT_EQ(sh("controlvm \"vm\" poweroff").status, 0);

    // The VM stays "starting" for a while, then runs; the guest waits for it.
    set_faults("startvm starting 0.6\n");
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    EXPECT_EQ(vm_state("vm"), "starting");
    EXPECT_EQ(log_of("vm").find("Guest Log: alive"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "running"; }));
    ASSERT_EQ(sh("controlvm \"vm\" savestate").status, 0);

    set_faults("startvm restoring 0.5\n");
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    EXPECT_EQ(vm_state("vm"), "restoring");
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "running"; }));
    ASSERT_EQ(sh("controlvm \"vm\" poweroff").status, 0);

    // A failed power-up: the status in startvm's output and in VBox.log, no process left.
    set_faults("startvm start-error VERR_VMX_NO_VMX\n");
    Result r = sh("startvm \"vm\" --type headless");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Waiting for VM \"vm\" to power on...\n"
                            "VBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\n"
                            "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component "
                            "ConsoleWrap, interface IConsole\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("successfully started"), std::string::npos);
    std::string log = log_of("vm");
    EXPECT_NE(log.find("Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Process ID: "), std::string::npos);
    EXPECT_EQ(vm_state("vm"), "poweroff");
    EXPECT_TRUE(vm_processes().empty());
}

TEST_F(StartFaults, PowerUpStatusNamesBelongToTheirVersions) {
    create_configured_vm("vm", "sleep 100\n");
    const struct {
        const char* version;
        const char* status;
        const char* printed;  // nullptr: the version never prints the name, a fault-file mistake
    } rows[] = {
        {"4.2.18r88780", "VERR_VMX_MSR_LOCKED_OR_DISABLED",
         "VT-x features locked or unavailable in MSR. (VERR_VMX_MSR_LOCKED_OR_DISABLED)"},
        {"4.3.40r115126", "VERR_VMX_MSR_VMX_DISABLED", nullptr},
        {"4.2.18r88780", "VERR_VMX_MSR_ALL_VMX_DISABLED", nullptr},
        {"5.0.40r115130", "VERR_VMX_MSR_VMX_DISABLED",
         "VT-x is disabled in the BIOS (VERR_VMX_MSR_VMX_DISABLED)"},
        {"6.1.50r161033", "VERR_VMX_MSR_LOCKED_OR_DISABLED", nullptr},
        {"7.0.10r158379", "VERR_VMX_MSR_ALL_VMX_DISABLED",
         "VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)"},
        {"7.0.10r158379", "VERR_SVM_DISABLED", "AMD-V is disabled in the BIOS (VERR_SVM_DISABLED)"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " " + row.status);
        // The version rule may come after the rule it decides about.
        set_faults(std::string("startvm start-error ") + row.status + "\n* version " + row.version + "\n");
        Result r = sh("startvm \"vm\" --type headless");
        if (row.printed) {
            EXPECT_NE(r.output.find(std::string("VBoxManage: error: ") + row.printed + "\n"),
                      std::string::npos)
                << r.output;
            EXPECT_NE(log_of("vm").find(std::string("Power up failed (vrc=") + row.status),
                      std::string::npos);
            EXPECT_EQ(vm_state("vm"), "poweroff");
        } else {
            EXPECT_EQ(r.status, 3);
            std::string version(row.version, std::string(row.version).find('r'));
            EXPECT_NE(r.output.find("line 1: VirtualBox " + version + " never reports " + row.status),
                      std::string::npos)
                << r.output;
            EXPECT_NE(
                read_file(home + "/sim-syntax-errors.log").find("Fault file line 1: VirtualBox " + version),
                std::string::npos);
        }
        EXPECT_TRUE(vm_processes().empty());
    }
}

TEST_F(StartFaults, ShowhdinfoCanReportAStaleHolder) {
    create_configured_vm("vm", "sleep 100\n");
    Result normal = sh("showhdinfo " + q(slot + "/disk.vdi") + " ");
    ASSERT_EQ(normal.status, 0) << normal.output;
    std::string uuid = value_of(sh("showvminfo \"vm\" --machinereadable").output, "UUID");
    EXPECT_NE(normal.output.find("In use by VMs:  vm (UUID: " + uuid + ")\n"), std::string::npos)
        << normal.output;
    set_faults("showhdinfo stale-vm 11111111-2222-4333-8444-555555555555\n");
    Result stale = sh("showhdinfo " + q(slot + "/disk.vdi") + " ");
    EXPECT_NE(stale.output.find("stale (UUID: 11111111-2222-4333-8444-555555555555)"), std::string::npos)
        << stale.output;
}

TEST_F(Faults, ADyingOrFloodingInvocationDoesNothingAndLeavesTheStateUsable) {
    // The shell reports the death as 128 + the signal's number.
    faults("controlvm:pause die SEGV times=1\n");
    Result died = sh("controlvm \"vm\" pause");
    EXPECT_EQ(died.status, 128 + SIGSEGV) << died.output;
    EXPECT_EQ(died.output.find("VBoxManage"), std::string::npos) << died.output;
    faults("showvminfo flood\n");
    Result flooded = sh("showvminfo \"vm\" --machinereadable | head -c 300000");
    EXPECT_EQ(flooded.output.size(), 300000u);
    EXPECT_EQ(flooded.output.find("VMState="), std::string::npos);
    faults("");
    EXPECT_EQ(vm_state("vm"), "poweroff");
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log"));
}

// A busy-state fault holds the machine in that state for its seconds after the command.
TEST_F(Faults, ABusyStateIsHeldAfterTheCommand) {
    faults("modifyvm settingup 30 times=1\n");
    ASSERT_EQ(sh("modifyvm \"vm\" --memory 64").status, 0);
    EXPECT_EQ(vm_state("vm"), "settingup");
    faults("modifyvm deletingsnapshot 0\n");
    ASSERT_EQ(sh("modifyvm \"vm\" --memory 64").status, 0);
    EXPECT_EQ(vm_state("vm"), "poweroff");
}

// From 7.0 a VM whose process died with a saved state to go back to is "aborted-saved".
TEST_F(Faults, AVmProcessThatDiesLeavesAbortedSavedFrom70) {
    create_configured_vm("vm2", "sleep 100\n");
    faults("--version version 7.0.14r161095\n* aborted-saved\n");
    ASSERT_EQ(sh("startvm \"vm2\" --type headless").status, 0);
    kill_vm_processes();
    EXPECT_EQ(vm_state("vm2"), "aborted-saved");
}

TEST_F(Faults, AMistakeInTheFaultFileFailsEveryCommandAndKeepsTheState) {
    std::string before = read_file(home + "/sim-state.txt");
    const char* mistakes[] = {"showvminfo explode\n", "showvminfo fail\n", "showvminfo fail 80bb0007\n",
                              "* hang soon\n", "* die SIGSEGV\n", "* flood 3\n", "* rpc times=0\n",
                              "* rpc windows\n", "* rpc after=-1\n", "* rpc after=1 after=2\n",
                              "* empty extra\n", "startvm\n",
                              // VirtualBox's queries take no session.
                              "showvminfo fail 0x80bb0007\n", "list:vms fail 0x80bb0007 times=1\n",
                              "snapshot:take onlinesnapshotting\n",
                              // Faults of later versions than the default 6.1.
                              "* user-warning\n", "* aborted-saved\n"};
    for (const char* m : mistakes) {
        SCOPED_TRACE(m);
        faults(std::string("# first line\n") + m);
        Result r = sh("createvm --name \"other\" --register");
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.output.find("VBoxManage: error: Fault file '" + home + "/sim-faults.txt' line 2: "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("(0x80004005)"), std::string::npos);
    }
    EXPECT_EQ(read_file(home + "/sim-state.txt"), before);
    std::string record = read_file(home + "/sim-syntax-errors.log");
    EXPECT_NE(record.find("\t"
                          "Fault file line 2: unknown action 'explode'\n"),
              std::string::npos)
        << record;
    EXPECT_NE(
        record.find("\t"
                    "Fault file line 2: showvminfo takes no session, so it cannot meet a session lock\n"),
        std::string::npos)
        << record;
    faults("");
    EXPECT_EQ(sh("list vms").output.find("other"), std::string::npos);
}

}  // namespace
}  // namespace simtest
