#include "log_slot_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "test_files.h"

void LogSlotTest::SetUp() {
    slot_ = make_temp_dir("logs");
    ASSERT_FALSE(slot_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(chdir(slot_.c_str()), 0);
    vm.vm_base_name = "zarvo_0123456789abcdef";
    vm.vm_name = vm.vm_base_name;
    vm.hypervisor_home_dir = slot_ + "/home";
    ASSERT_EQ(mkdir(vm.hypervisor_home_dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((slot_ + "/" + vm.vm_base_name).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(vm_log_dir().c_str(), 0755), 0);
}

void LogSlotTest::TearDown() {
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd_;
    if (!remove_temp_dir(slot_)) ADD_FAILURE() << "could not remove " << slot_;
}
