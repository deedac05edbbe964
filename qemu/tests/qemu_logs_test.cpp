// The guest's console and QEMU's messages under the controller: relayed to the task log once
// each, and the console's tail, where the guest's out-of-memory line is looked for, kept up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/tests/fake_clock.h"
#include "qemu/qemu_vm.h"
#include "qemu/tests/scripted_qemu.h"
#include "tests/support/stderr_capture.h"

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class QemuLogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qemu_logs_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        slot = templ;
        ASSERT_NE(getcwd(home, sizeof(home)), nullptr);
        ASSERT_EQ(chdir(slot.c_str()), 0);
        ASSERT_EQ(mkdir("zarvo_test", 0755), 0);
        qemu.reset(new test_qemu::SCRIPTED_QEMU(
            "zarvo_test", slot + "/zarvo_test/qmp.sock", [](const std::string& command, const nlohmann::json&) {
                return command == "query-status" ? R"({"return": {"status": "running", "running": true}})"
                                                 : R"({"return": {}})";
            }));
        std::ofstream("zarvo_test/qemu.pid") << qemu->pid() << "\n";
        vm.reset(new qemu::QEMU_VM);
        vm->clock = &clock;
        vm->vm_base_name = "zarvo_test";
    }
    void TearDown() override {
        vm.reset();
        qemu.reset();
        if (chdir(home) != 0) ADD_FAILURE() << "cannot go back";
        std::system(("rm -rf '" + slot + "'").c_str());
    }

    static void append(const char* file, const std::string& text) {
        std::ofstream(std::string("zarvo_test/") + file, std::ios::app) << text;
    }
    // One state poll; what it logged.
    std::string poll() {
        test_support::StderrCapture log;
        vm->poll_state(false);
        return log.text();
    }

    std::string slot;
    char home[4096];
    FAKE_CLOCK clock;
    std::unique_ptr<test_qemu::SCRIPTED_QEMU> qemu;
    std::unique_ptr<qemu::QEMU_VM> vm;
};

TEST_F(QemuLogsTest, NewLinesAreRelayedOnceAndTheConsolesTailFollows) {
    append("serial.log", "Booted by the earlier process\n");
    append("qemu.log", "qemu-system-x86_64: said to the earlier process\n");
    std::string log = poll();  // takes the QEMU over
    ASSERT_TRUE(vm->online);
    EXPECT_NE(log.find("Found QEMU"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "the earlier process"), 0u) << log;  // it relayed those itself
    EXPECT_NE(vm->vm_log_tail.find("Booted by the earlier process"), std::string::npos);

    append("serial.log", "step 1\nstep ");
    append("qemu.log", "qemu-system-x86_64: warning: host doesn't support requested feature\n");
    log = poll();
    EXPECT_EQ(count_of(log, "Guest Log: step 1\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "QEMU: qemu-system-x86_64: warning: host doesn't support"), 1u) << log;
    EXPECT_NE(vm->vm_log_tail.find("step 1"), std::string::npos);

    append("serial.log", "2\n");
    log = poll();
    EXPECT_EQ(count_of(log, "Guest Log: step 2\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "step 1"), 0u) << log;
    EXPECT_EQ(count_of(log, "QEMU:"), 0u) << log;

    EXPECT_EQ(poll().find("Guest Log:"), std::string::npos);  // nothing new
    EXPECT_FALSE(vm->log_shows_guest_out_of_memory());
    append("serial.log", "Out of memory: Killed process 42 (worker)\n");
    poll();
    EXPECT_TRUE(vm->log_shows_guest_out_of_memory());
}

}  // namespace
