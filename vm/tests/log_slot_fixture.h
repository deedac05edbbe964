// A slot directory (the working directory during the test) with the VM's
// folder, its Logs folder and a VirtualBox home, for tests of how the
// controller reads and copies VirtualBox's logs. Nothing runs VBoxManage.
#ifndef VMHARBOR_VM_TESTS_LOG_SLOT_FIXTURE_H
#define VMHARBOR_VM_TESTS_LOG_SLOT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "vm/vbox_vm.h"

class LogSlotTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string vm_log_dir() const { return slot_ + "/" + vm.vm_base_name + "/Logs"; }
    std::string vm_log() const { return vm_log_dir() + "/VBox.log"; }
    std::string service_log() const { return vm.hypervisor_home_dir + "/VBoxSVC.log"; }
    std::string slot_path(const std::string& name) const { return slot_ + "/" + name; }

    vboxmanage::VBOX_VM vm;
    std::string slot_;

private:
    std::string saved_cwd_;
};

#endif  // VMHARBOR_VM_TESTS_LOG_SLOT_FIXTURE_H
