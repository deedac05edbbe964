// Rows of --hypervisor: which controller a task gets, and how QEMU's start-up ends where QEMU or
// KVM is missing. The KVM probe's outcome and the QEMU program's name are seams of the test
// build, so no row boots a VM under QEMU (the real-guest stage does).
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

namespace {

const char QEMU_ABSENT[] = "VMHARBOR_TEST_QEMU_PROGRAM=qemu-system-absent";

Scenario temporary(const std::string& name, const std::string& reason) {
    Scenario scenario;
    scenario.name = name;
    scenario.job = BASIC_JOB;
    scenario.guest = idle_guest();
    scenario.settings = basic_settings();
    scenario.outcome = "temporary_exit";
    scenario.temporary_exit_file = "86400\n" + reason + "\n";
    scenario.finish_file = ABSENT;
    return scenario;
}

// Under QEMU, KVM fails as `probe` says and the job does not allow emulation.
Scenario kvm_refused(const std::string& name, const std::string& probe, const std::string& log_line,
                     const std::string& reason) {
    Scenario scenario = temporary(name, reason);
    scenario.arguments = {"--hypervisor", "qemu"};
    scenario.test_seams = {"VMHARBOR_TEST_KVM_PROBE=" + probe};
    scenario.log_has = {
        "Feature: Hypervisor QEMU (--hypervisor qemu)", log_line + " (test probe: " + probe + ")",
        "The job does not allow emulation without hardware acceleration. Rescheduling execution for "
        "a later date."};
    scenario.log_lacks = {"Disabling QEMU hardware acceleration support"};
    // VirtualBox is never asked anything.
    scenario.commands_lack = {"--version", "createvm"};
    return scenario;
}

}  // namespace

std::vector<Scenario> hypervisor_choice_scenarios() {
    std::vector<Scenario> rows;

    Scenario s = temporary("QemuMissing", "Detection of VM Hypervisor failed.");
    s.arguments = {"--hypervisor", "qemu"};
    s.test_seams = {QEMU_ABSENT};
    s.log_has = {"Feature: Hypervisor QEMU (--hypervisor qemu)",
                 "QEMU (qemu-system-absent) is not installed.",
                 "Could not detect VM Hypervisor. Rescheduling execution for a later date."};
    s.commands_lack = {"--version", "createvm"};
    rows.push_back(s);

    // Each way KVM fails has its own line and reason.
    rows.push_back(kvm_refused("KvmMissing", "missing", "KVM hardware acceleration not detected",
                               "KVM hardware acceleration is not available."));
    rows.push_back(kvm_refused("KvmWithoutPermission", "no_permission",
                               "KVM hardware acceleration cannot be used: no permission to open /dev/kvm",
                               "No permission to use KVM hardware acceleration."));
    rows.back().log_has.push_back(
        "NOTE: The account that runs ZARVO needs to be in the group that owns /dev/kvm");
    rows.push_back(kvm_refused("KvmHeldByAnotherHypervisor", "busy",
                               "KVM hardware acceleration is locked by another hypervisor in exclusive mode",
                               "Forign VM Hypervisor locked hardware acceleration features."));
    rows.push_back(kvm_refused("KvmRunsNoGuest", "no_guest_run",
                               "KVM hardware acceleration does not run virtual machines on this computer",
                               "KVM hardware acceleration does not run virtual machines."));

    // Under auto, a VirtualBox that is ready runs the task as ever: no KVM probe, no QEMU.
    s = temporary("AutoTakesVirtualBoxWhereReady", "");
    s.arguments = {"--hypervisor", "auto"};
    s.guest = working_guest(1);
    s.outcome = "finished";
    s.finish_file = "0\n";
    s.temporary_exit_file = ABSENT;
    s.log_has = {"Feature: Hypervisor VirtualBox (--hypervisor auto: VirtualBox is installed and ready)",
                 "VM Completion File Detected."};
    s.log_lacks = {"Hypervisor QEMU", "KVM"};
    s.commands_have = {"createvm", "startvm"};
    rows.push_back(s);

    s = temporary("AutoTakesQemuWhereVirtualBoxIsNotReady",
                  "No permission to use KVM hardware acceleration.");
    s.arguments = {"--hypervisor", "auto"};
    s.faults = "* vboxdrv-warning\n";
    s.test_seams = {"VMHARBOR_TEST_KVM_PROBE=no_permission"};
    s.log_has = {
        "Feature: Hypervisor QEMU (--hypervisor auto: VirtualBox is not ready (Please update/recompile "
        "VirtualBox kernel drivers.); QEMU is installed, and KVM does not work)",
        "KVM hardware acceleration cannot be used: no permission to open /dev/kvm"};
    s.log_lacks = {"Could not communicate with VM Hypervisor"};
    s.commands_lack = {"createvm"};
    rows.push_back(s);

    s = temporary("AutoKeepsVirtualBoxWithoutQemu", "Please update/recompile VirtualBox kernel drivers.");
    s.arguments = {"--hypervisor", "auto"};
    s.faults = "* vboxdrv-warning\n";
    s.test_seams = {QEMU_ABSENT};
    s.log_has = {
        "Feature: Hypervisor VirtualBox (--hypervisor auto: VirtualBox is not ready (Please "
        "update/recompile VirtualBox kernel drivers.), and QEMU (qemu-system-absent) is not installed "
        "either)",
        "Could not communicate with VM Hypervisor. Rescheduling execution for a later date."};
    s.log_lacks = {"KVM"};
    s.commands_lack = {"createvm"};
    rows.push_back(s);

    return rows;
}
