#include "platform/kvm_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(KvmProbe, ErrorsOfOpeningAndCreatingAVmAreTold) {
    const struct {
        int error;
        KVM_PROBE_RESULT open, create_vm;
    } cases[] = {
        {ENOENT, KVM_PROBE_RESULT::MISSING, KVM_PROBE_RESULT::NO_GUEST_RUN},
        {ENXIO, KVM_PROBE_RESULT::MISSING, KVM_PROBE_RESULT::NO_GUEST_RUN},
        {ENODEV, KVM_PROBE_RESULT::MISSING, KVM_PROBE_RESULT::NO_GUEST_RUN},
        {EACCES, KVM_PROBE_RESULT::NO_PERMISSION, KVM_PROBE_RESULT::NO_PERMISSION},
        {EPERM, KVM_PROBE_RESULT::NO_PERMISSION, KVM_PROBE_RESULT::NO_PERMISSION},
        // Another hypervisor's module holds the processor's virtualization feature.
        {EBUSY, KVM_PROBE_RESULT::BUSY, KVM_PROBE_RESULT::BUSY},
        {EINVAL, KVM_PROBE_RESULT::MISSING, KVM_PROBE_RESULT::NO_GUEST_RUN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(kvm_open_failure(c.error), c.open);
        EXPECT_EQ(kvm_create_vm_failure(c.error), c.create_vm);
    }
}

TEST(KvmProbe, ADeviceThatIsNoKvmIsToldApart) {
    KVM_PROBE missing = probe_kvm("/nonexistent/kvm", 3);
    EXPECT_EQ(missing.result, KVM_PROBE_RESULT::MISSING);
    EXPECT_NE(missing.detail.find("open /nonexistent/kvm: No such file or directory"), std::string::npos)
        << missing.detail;
    // A character device that opens but answers no KVM call.
    KVM_PROBE not_kvm = probe_kvm("/dev/null", 3);
    EXPECT_EQ(not_kvm.result, KVM_PROBE_RESULT::NO_GUEST_RUN);
    EXPECT_NE(not_kvm.detail.find("KVM_GET_API_VERSION"), std::string::npos) << not_kvm.detail;
}

}  // namespace
