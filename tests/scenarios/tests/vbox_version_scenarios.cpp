// Rows where VirtualBox behaves as its later versions do on volunteers' hosts: warnings before
// the version, the extension pack's new name, busy and unknown machine states, states cut short.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

namespace {

struct EMULATED {
    const char* name;     // for the row's name
    const char* version;  // as --version prints it
};
const EMULATED k61 = {"61", "6.1.50r161033"}, k70 = {"70", "7.0.18r162988"}, k71 = {"71", "7.1.4r165100"};

Scenario row(const std::string& name, const EMULATED& v) {
    Scenario scenario;
    scenario.name = name + "_" + v.name;
    scenario.job = BASIC_JOB;
    scenario.guest = working_guest(4);
    scenario.settings = basic_settings();
    scenario.faults = std::string("* version ") + v.version + "\n";
    scenario.outcome = "finished";
    scenario.finish_file = "0\n";
    return scenario;
}

// Adds the stand-in's rules once the client has had the task's first status.
void faults_once_running(Scenario& scenario, const std::string& rules) {
    std::string all = scenario.faults + rules;
    scenario.prepare = [all](TaskRun& run) {
        run.when("zarvo_client_log.txt", " status_reports ", [all](TaskRun& r) { r.write_faults(all); });
    };
}

}  // namespace

std::vector<Scenario> vbox_version_scenarios() {
    std::vector<Scenario> rows;

    // A user name that is not the effective user's: the warning comes before the version on
    // every command. The version is still read (so the network limit is a bandwidth group, not
    // the adapter speed of 4.2 and older).
    for (const EMULATED& v : {k70, k71}) {
        Scenario s = row("WarningLineBeforeTheVersion", v);
        s.faults += "* user-warning\n";
        s.log_has = {"WARNING: VBoxManage printed more than its version",
                     std::string("(Version: ") + v.version + ")"};
        s.commands_have = {"bandwidthctl"};
        s.commands_lack = {"--nicspeed1"};
        s.check = [](TaskRun& run) {
            EXPECT_EQ(count_of(run.log(), "WARNING: VBoxManage printed more than its version"), 1);
        };
        rows.push_back(s);
    }

    // The extension pack, whichever name its version gives it, enables the remote desktop.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("RemoteDesktopWithTheExtensionPack", v);
        s.job = BASIC_JOB + "<enable_remotedesktop/>\n";
        s.faults += "list:extpacks extpack\n";
        s.log_has = {"Detected: Remote Desktop Enabled (localhost:"};
        s.log_lacks = {"Required extension pack not installed"};
        s.commands_have = {"--vrde on"};
        rows.push_back(s);
    }

    // A snapshot being taken or deleted while the loop looks: the VM is busy, not stopped.
    const struct {
        const EMULATED* v;
        const char* rule;
        const char* state;
    } busy[] = {{&k61, "snapshot:take onlinesnapshotting 3 times=1", "onlinesnapshotting"},
                {&k70, "snapshot:delete deletingsnapshotlive 3 times=1", "deletingsnapshotlive"},
                {&k71, "snapshot:take settingup 3 times=1", "settingup"}};
    for (const auto& b : busy) {
        Scenario s = row(std::string("BusyStateKeepsTheVmOnline_") + b.state, *b.v);
        s.job = BASIC_JOB + "<minimum_checkpoint_interval>2</minimum_checkpoint_interval>\n";
        s.guest = working_guest(16);  // the first checkpoint comes after an offset of up to 9 s
        s.settings.push_back("checkpoint_period=1");
        s.faults += std::string(b.rule) + "\n";
        s.log_has = {"Checkpoint completed.", std::string("new = '") + b.state + "'"};
        s.log_lacks = {"VM is no longer is a running state", "Virtual machine exited."};
        rows.push_back(s);
    }

    // A state value cut short is no state; one the controller does not know, while the VM's
    // process runs, changes nothing and is logged once. Either way the task runs to its end.
    for (const EMULATED& v : {k61, k70, k71}) {
        Scenario s = row("StateCutShortIsNoState", v);
        faults_once_running(s, "showvminfo cut-state times=3\n");
        s.log_has = {"WARNING: Cannot read the VM's state (0)", "The VM's state can be read again."};
        s.log_lacks = {"VM is no longer is a running state", "Virtual machine exited."};
        rows.push_back(s);

        s = row("UnknownStateWhileTheVmRuns", v);
        faults_once_running(s, "showvminfo state teleportingahead times=3\n");
        s.log_has = {"WARNING: The VM is in a state unknown here ('teleportingahead')"};
        s.log_lacks = {"VM is no longer is a running state", "Virtual machine exited."};
        s.check = [](TaskRun& run) { EXPECT_EQ(count_of(run.log(), "a state unknown here"), 1); };
        rows.push_back(s);
    }

    // 7.x leaves a VM whose process died with a saved state "aborted-saved": a crash, not a
    // guest that shut itself down after its work.
    for (const EMULATED& v : {k70, k71}) {
        Scenario s = row("AbortedSavedIsACrash", v);
        s.guest = guest_doing("sleep 3\ncrash\n");
        s.faults += "* aborted-saved\n";
        s.exit_status = 194;
        s.finish_file = "194\n";
        s.log_has = {"new = 'aborted-saved'", "VM Premature Shutdown Detected."};
        s.log_lacks = {"Virtual machine exited."};
        rows.push_back(s);
    }

    return rows;
}
