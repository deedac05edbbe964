#include "driver/hypervisor_choice.h"

#include <cstdio>
#include <string>

#include "driver/task.h"
#include "job/wrapper_log.h"
#include "qemu/qemu_programs.h"
#include "qemu/qemu_vm.h"
#include "vm/vbox_vm.h"

namespace {

const char KVM_DEVICE[] = "/dev/kvm";

bool kvm_probe_forced = false;
KVM_PROBE forced_kvm_probe;
std::string qemu_program_name = "qemu-system-x86_64";

KVM_PROBE probe() {
    if (kvm_probe_forced) return forced_kvm_probe;
    return probe_kvm(KVM_DEVICE, KVM_PROBE_TIME_LIMIT);
}

void probe_once(HYPERVISOR_CHOICE& choice) {
    if (choice.kvm_probed) return;
    choice.kvm = probe();
    choice.kvm_probed = true;
}

HYPERVISOR_CHOICE make_qemu() {
    HYPERVISOR_CHOICE choice;
    qemu::QEMU_VM* vm = new qemu::QEMU_VM();
    vm->qemu_program = qemu_program_name;
    choice.controller = vm;
    choice.qemu = true;
    return choice;
}

HYPERVISOR_CHOICE make_vbox(VBOX_BASE* vm) {
    HYPERVISOR_CHOICE choice;
    choice.controller = vm ? vm : new vboxmanage::VBOX_VM();
    return choice;
}

// VirtualBox found and ready: VBoxManage is on PATH, tells its version and passes the host
// checks. why_not says what failed.
bool virtualbox_ready(VBOX_BASE& vm, std::string& why_not) {
    if (qemu::find_program("VBoxManage").empty()) {
        why_not = "VBoxManage is not installed";
        return false;
    }
    if (vm.prepare_environment()) {
        why_not = "VBoxManage does not answer";
        return false;
    }
    std::string message;
    if (!vm.check_host_ready(message)) {
        why_not = "VirtualBox is not ready (" + message + ")";
        return false;
    }
    return true;
}

HYPERVISOR_CHOICE choose_automatically() {
    VBOX_BASE* vbox = new vboxmanage::VBOX_VM();
    std::string why_not;
    if (virtualbox_ready(*vbox, why_not)) {
        wrapper_log("Feature: Hypervisor VirtualBox (--hypervisor auto: VirtualBox is installed and ready)");
        return make_vbox(vbox);
    }
    std::string qemu_path = qemu::find_program(qemu_program_name);
    if (qemu_path.empty()) {
        wrapper_log(
            "Feature: Hypervisor VirtualBox (--hypervisor auto: %s, and QEMU (%s) is not installed either)",
            why_not.c_str(), qemu_program_name.c_str());
        return make_vbox(vbox);
    }
    delete vbox;
    HYPERVISOR_CHOICE choice = make_qemu();
    probe_once(choice);
    wrapper_log("Feature: Hypervisor QEMU (--hypervisor auto: %s; QEMU is installed, and KVM %s)",
                why_not.c_str(), choice.kvm.result == KVM_PROBE_RESULT::WORKS ? "works" : "does not work");
    return choice;
}

}  // namespace

HYPERVISOR_CHOICE choose_hypervisor(HYPERVISOR_OPTION option, bool given) {
    switch (option) {
        case HYPERVISOR_OPTION::QEMU:
            wrapper_log("Feature: Hypervisor QEMU (--hypervisor qemu)");
            return make_qemu();
        case HYPERVISOR_OPTION::AUTO:
            return choose_automatically();
        case HYPERVISOR_OPTION::VBOX:
            break;
    }
    if (given) wrapper_log("Feature: Hypervisor VirtualBox (--hypervisor vbox)");
    return make_vbox(nullptr);
}

KVM_FAILURE_TEXTS kvm_failure_texts(const KVM_PROBE& probe) {
    const char* detail = probe.detail.c_str();
    char line[1024];
    switch (probe.result) {
        case KVM_PROBE_RESULT::WORKS:
            break;
        case KVM_PROBE_RESULT::MISSING:
            snprintf(line, sizeof line, "KVM hardware acceleration not detected (%s).", detail);
            return {line, "KVM hardware acceleration is not available."};
        case KVM_PROBE_RESULT::NO_PERMISSION:
            snprintf(line, sizeof line,
                     "KVM hardware acceleration cannot be used: no permission to open %s (%s).\n"
                     "    NOTE: The account that runs ZARVO needs to be in the group that owns %s (usually "
                     "'kvm').",
                     KVM_DEVICE, detail, KVM_DEVICE);
            return {line, "No permission to use KVM hardware acceleration."};
        case KVM_PROBE_RESULT::BUSY:
            snprintf(line, sizeof line,
                     "KVM hardware acceleration is locked by another hypervisor in exclusive mode (%s).",
                     detail);
            return {line, "Forign VM Hypervisor locked hardware acceleration features."};
        case KVM_PROBE_RESULT::NO_GUEST_RUN:
            snprintf(line, sizeof line,
                     "KVM hardware acceleration does not run virtual machines on this computer (%s).",
                     detail);
            return {line, "KVM hardware acceleration does not run virtual machines."};
    }
    return {"", nullptr};
}

OUTCOME choose_acceleration(HYPERVISOR_CHOICE& choice) {
    if (!choice.qemu) return go_on();
    qemu::QEMU_VM& vm = *static_cast<qemu::QEMU_VM*>(choice.controller);
    probe_once(choice);
    if (choice.kvm.result == KVM_PROBE_RESULT::WORKS) {
        wrapper_log("Detected: KVM hardware acceleration (%s)", choice.kvm.detail.c_str());
        vm.accelerator = "kvm";
        return go_on();
    }
    KVM_FAILURE_TEXTS texts = kvm_failure_texts(choice.kvm);
    wrapper_log("%s", texts.log_line.c_str());
    if (vm.allow_software_emulation) {
        wrapper_log(
            "Disabling QEMU hardware acceleration support: the job allows emulation of the processor (many "
            "times slower).");
        vm.accelerator = "tcg";
        return go_on();
    }
    wrapper_log(
        "The job does not allow emulation without hardware acceleration. Rescheduling execution for a later "
        "date.");
    return temporary_exit(DEFAULT_TEMPORARY_EXIT_DELAY, texts.reason, false);
}

void set_kvm_probe_for_testing(const KVM_PROBE* forced) {
    kvm_probe_forced = forced != nullptr;
    if (forced) forced_kvm_probe = *forced;
}

void set_qemu_program_for_testing(const std::string& program) { qemu_program_name = program; }
