#include "driver/hypervisor_choice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qemu/qemu_vm.h"
#include "vm/vbox_vm.h"

namespace {

struct FORCED_PROBE {
    explicit FORCED_PROBE(KVM_PROBE_RESULT result) {
        KVM_PROBE probe;
        probe.result = result;
        probe.detail = "forced";
        set_kvm_probe_for_testing(&probe);
    }
    ~FORCED_PROBE() { set_kvm_probe_for_testing(nullptr); }
};

// Under QEMU: the job's permission and the probe's outcome decide KVM, emulation or a temporary exit.
TEST(HypervisorChoice, QemuTakesKvmOrEmulatesWhereTheJobAllowsOrExitsTemporarily) {
    const KVM_PROBE_RESULT failures[] = {KVM_PROBE_RESULT::MISSING, KVM_PROBE_RESULT::NO_PERMISSION,
                                         KVM_PROBE_RESULT::BUSY, KVM_PROBE_RESULT::NO_GUEST_RUN};
    std::set<std::string> reasons, lines;
    for (KVM_PROBE_RESULT failure : failures) {
        SCOPED_TRACE(kvm_probe_result_name(failure));
        FORCED_PROBE forced(failure);
        for (bool allowed : {false, true}) {
            testing::internal::CaptureStderr();
            HYPERVISOR_CHOICE choice = choose_hypervisor(HYPERVISOR_OPTION::QEMU, true);
            ASSERT_TRUE(choice.qemu);
            auto* vm = dynamic_cast<qemu::QEMU_VM*>(choice.controller);
            ASSERT_NE(vm, nullptr);
            vm->allow_software_emulation = allowed;
            OUTCOME outcome = choose_acceleration(choice);
            std::string log = testing::internal::GetCapturedStderr();
            KVM_FAILURE_TEXTS texts = kvm_failure_texts(choice.kvm);
            EXPECT_NE(log.find(texts.log_line), std::string::npos) << log;
            if (allowed) {
                EXPECT_TRUE(outcome.goes_on());
                EXPECT_EQ(vm->accelerator, "tcg");
            } else {
                EXPECT_EQ(outcome.kind, OUTCOME::TEMPORARY_EXIT);
                EXPECT_EQ(outcome.delay, 86400);
                EXPECT_EQ(outcome.reason, texts.reason);
                EXPECT_NE(vm->accelerator, "tcg");
                reasons.insert(outcome.reason);
                lines.insert(texts.log_line);
            }
            delete vm;
        }
    }
    // Each failure has a line and a reason of its own.
    EXPECT_EQ(reasons.size(), 4u);
    EXPECT_EQ(lines.size(), 4u);

    FORCED_PROBE works(KVM_PROBE_RESULT::WORKS);
    testing::internal::CaptureStderr();
    HYPERVISOR_CHOICE choice = choose_hypervisor(HYPERVISOR_OPTION::QEMU, true);
    EXPECT_TRUE(choose_acceleration(choice).goes_on());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<qemu::QEMU_VM*>(choice.controller)->accelerator, "kvm");
    delete choice.controller;
}

// VirtualBox by default says nothing and never probes KVM.
TEST(HypervisorChoice, VirtualBoxIsTheQuietDefault) {
    FORCED_PROBE forced(KVM_PROBE_RESULT::MISSING);
    for (bool given : {false, true}) {
        testing::internal::CaptureStderr();
        HYPERVISOR_CHOICE choice = choose_hypervisor(HYPERVISOR_OPTION::VBOX, given);
        OUTCOME outcome = choose_acceleration(choice);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(choice.qemu);
        EXPECT_NE(dynamic_cast<vboxmanage::VBOX_VM*>(choice.controller), nullptr);
        EXPECT_TRUE(outcome.goes_on());
        EXPECT_FALSE(choice.kvm_probed);
        EXPECT_EQ(log.find("Hypervisor VirtualBox") != std::string::npos, given) << log;
        delete choice.controller;
    }
}

}  // namespace
