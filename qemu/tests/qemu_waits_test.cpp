// The QEMU controller's waits against a fake clock and a scripted QEMU: each ends at its limit, on
// the VM's clock, however QEMU behaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/procs.h"
#include "platform/tests/fake_clock.h"
#include "qemu/qemu_vm.h"
#include "qemu/tests/scripted_qemu.h"
#include "tests/support/stderr_capture.h"

namespace {

// What the scripted QEMU does: a running guest, whose shared folder is quiet or busy, whose
// snapshot jobs end or not, and which ends on "quit" or not.
struct BEHAVIOUR {
    bool share_busy = false;
    bool job_ends = true;
    bool quit_ends = true;
};

class QemuWaitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qemu_waits_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        slot = templ;
        ASSERT_NE(getcwd(home, sizeof(home)), nullptr);
        ASSERT_EQ(chdir(slot.c_str()), 0);
        ASSERT_EQ(mkdir("zarvo_test", 0755), 0);
        ASSERT_EQ(mkdir("shared", 0755), 0);
    }
    void TearDown() override {
        vm.reset();
        qemu.reset();
        if (chdir(home) != 0) ADD_FAILURE() << "cannot go back";
        std::system(("rm -rf '" + slot + "'").c_str());
    }

    // A controller that takes the scripted QEMU over, as a later process of the task does.
    void start(const BEHAVIOUR& b) {
        behaviour = b;
        qemu.reset(
            new test_qemu::SCRIPTED_QEMU("zarvo_test", slot + "/zarvo_test/qmp.sock",
                                         [this](const std::string& command, const nlohmann::json& arguments) {
                                             return answer(command, arguments);
                                         }));
        std::ofstream(slot + "/zarvo_test/qemu.pid") << qemu->pid() << "\n";
        vm.reset(new qemu::QEMU_VM);
        vm->clock = &clock;
        vm->vm_base_name = "zarvo_test";
        vm->enable_shared_directory = true;
        vm->poll_state(false);
        ASSERT_TRUE(vm->online);
    }

    std::string answer(const std::string& command, const nlohmann::json& arguments) {
        if (command == "query-status") return R"({"return": {"status": "running", "running": true}})";
        if (command == "x-query-virtio-queue-status")
            return behaviour.share_busy ? R"({"return": {"inuse": 1, "used-idx": 7}})"
                                        : R"({"return": {"inuse": 0, "used-idx": 7}})";
        if (command == "snapshot-save" || command == "snapshot-delete") {
            job_id = arguments.value("job-id", std::string());
            return R"({"return": {}})";
        }
        if (command == "query-jobs") {
            nlohmann::json job = {{"id", job_id}, {"status", behaviour.job_ends ? "concluded" : "running"}};
            return nlohmann::json{{"return", nlohmann::json::array({job})}}.dump();
        }
        if (command == "quit" && behaviour.quit_ends) ::kill(qemu->pid(), SIGKILL);
        if (command == "query-block") return R"({"return": []})";
        return R"({"return": {}})";
    }

    std::string slot;
    char home[4096];
    FAKE_CLOCK clock;
    BEHAVIOUR behaviour;
    std::string job_id;
    std::unique_ptr<test_qemu::SCRIPTED_QEMU> qemu;
    std::unique_ptr<qemu::QEMU_VM> vm;
};

TEST_F(QemuWaitsTest, EachWaitEndsAtItsLimitOnTheVmsClock) {
    struct Case {
        const char* name;
        BEHAVIOUR behaviour;
        int (*action)(qemu::QEMU_VM&);
        int result;
        double limit;  // seconds of the clock the action waits at most
        const char* says;
    };
    const Case cases[] = {
        {"a stop whose save the shared folder keeps putting off",
         {true, true, true},
         [](qemu::QEMU_VM& vm) { return vm.stop_vm(); },
         0,
         30,
         "The VM's state could not be saved"},
        {"a power-off that QEMU does not end",
         {false, true, false},
         [](qemu::QEMU_VM& vm) { return vm.poweroff_vm(); },
         0,
         30,
         "QEMU did not end when asked."},
        {"a checkpoint whose snapshot job never ends",
         {false, false, true},
         [](qemu::QEMU_VM& vm) { return vm.take_snapshot(100); },
         E_TIMEOUT,
         1200,
         "Error in create new snapshot for VM: the job did not end in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.behaviour);
        double begin = clock.now();
        test_support::StderrCapture log;
        EXPECT_EQ(c.action(*vm), c.result);
        std::string text = log.text();
        double waited = clock.now() - begin;
        EXPECT_GE(waited, c.limit);
        // Waits on another clock would run many more, shorter looks past the limit.
        EXPECT_LT(waited, c.limit + 2);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// A save put off by the shared folder is retried with the guest running in between, and a
// quiet folder lets it through at once.
TEST_F(QemuWaitsTest, AStopSavesTheStateWhenTheSharedFolderIsQuiet) {
    start(BEHAVIOUR{});
    double begin = clock.now();
    test_support::StderrCapture log;
    EXPECT_EQ(vm->stop_vm(), 0);
    std::string text = log.text();
    EXPECT_LT(clock.now() - begin, 2);
    EXPECT_EQ(qemu->count("snapshot-save"), 1);
    EXPECT_EQ(text.find("could not be saved"), std::string::npos) << text;
    EXPECT_NE(text.find("Successfully stopped VM."), std::string::npos) << text;
    EXPECT_FALSE(vm->online);
}

}  // namespace
