// The QEMU controller's waits against a fake clock and a scripted QEMU: each ends at its limit, on
// the VM's clock, however QEMU behaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
    // What query-status answers once the VM is online (scripted_qemu.h); empty: its state.
    std::string later_status;
};

// The fake clock, except that each sleep also lets a millisecond of real time pass: a wait for a
// killed QEMU to be gone watches a real process, which a loaded machine may take some
// milliseconds to end, while looks on a purely fake clock would use up the wait's 10 s in less.
class CLOCK_WITH_REAL_LOOKS : public FAKE_CLOCK {
public:
    void sleep(double seconds) override {
        FAKE_CLOCK::sleep(seconds);
        ::usleep(1000);
    }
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
        paused = false;
        status_queries = 0;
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
        if (command == "stop" || command == "cont") paused = command == "stop";
        if (command == "query-status" && ++status_queries > 1 && !behaviour.later_status.empty())
            return behaviour.later_status;
        if (command == "query-status")
            return paused ? R"({"return": {"status": "paused", "running": false}})"
                          : R"({"return": {"status": "running", "running": true}})";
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
        if (command == "quit" && behaviour.quit_ends) qemu->end();  // gone before the reply, as QEMU's own quit
        if (command == "query-block") return R"({"return": []})";
        return R"({"return": {}})";
    }

    std::string slot;
    char home[4096];
    CLOCK_WITH_REAL_LOOKS clock;
    BEHAVIOUR behaviour;
    std::atomic<bool> paused{false};
    std::atomic<int> status_queries{0};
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
         {true, true, true, ""},
         [](qemu::QEMU_VM& vm) { return vm.stop_vm(); },
         0,
         30,
         "The VM's state could not be saved"},
        {"a power-off that QEMU does not end",
         {false, true, false, ""},
         [](qemu::QEMU_VM& vm) { return vm.poweroff_vm(); },
         0,
         30,
         "QEMU did not end when asked."},
        {"a checkpoint whose snapshot job never ends",
         {false, false, true, ""},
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

const char kGuestShutdown[] =
    R"({"event": "SHUTDOWN", "data": {"guest": true, "reason": "guest-shutdown"}, )"
    R"("timestamp": {"seconds": 1, "microseconds": 0}})";

// A state query that fails while QEMU runs on is a state that cannot be read: after a short wait
// for QEMU's end (on the VM's clock) where QEMU has said it is ending, at once where it has not.
TEST_F(QemuWaitsTest, AFailedStateQueryWhileQemuRunsOnIsWarnedOf) {
    struct Case {
        const char* name;
        std::string later_status;
        double wait;
    };
    const Case cases[] = {
        {"its socket closed", "close", 2},
        {"its SHUTDOWN sent and its socket closed", std::string(kGuestShutdown) + "\nclose", 2},
        {"an error reply", R"({"error": {"class": "GenericError", "desc": "busy"}})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BEHAVIOUR b;
        b.later_status = c.later_status;
        start(b);
        double begin = clock.now();
        test_support::StderrCapture log;
        vm->poll_state(true);
        std::string text = log.text();
        double waited = clock.now() - begin;
        EXPECT_GE(waited, c.wait);
        EXPECT_LT(waited, c.wait + 0.5);
        EXPECT_NE(text.find("WARNING: Cannot read the VM's state from QEMU"), std::string::npos) << text;
        EXPECT_TRUE(vm->online) << "the state is taken as it was last read";
        EXPECT_FALSE(vm->crashed);
    }
}

// At the guest's power-off QEMU sends its SHUTDOWN and closes its socket a moment before its
// process ends: a pass in between sees the VM stopped, without a warning. Here QEMU is a child of
// this process, started as the controller starts it (a script that reaches the scripted socket
// through a link and ends a few tenths of a second after the socket closed), on the real clock.
TEST_F(QemuWaitsTest, QemuEndingAMomentAfterItsSocketIsAGuestPowerOff) {
    std::string served = slot + "/served.sock", ended = slot + "/ended";
    std::atomic<int> queries{0};
    qemu.reset(new test_qemu::SCRIPTED_QEMU(
        "zarvo_other", served, [&](const std::string& command, const nlohmann::json&) -> std::string {
            if (command != "query-status") return R"({"return": {}})";
            if (++queries == 1) return R"({"return": {"status": "running", "running": true}})";
            std::ofstream(ended).close();
            return std::string(kGuestShutdown) + "\nclose";
        }));
    std::string program = slot + "/fake-qemu";
    std::ofstream(program) << "#!/bin/sh\nln -s '" << served << "' qmp.sock\nwhile [ ! -e '" << ended
                           << "' ]; do sleep 0.05; done\nsleep 0.3\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    vm.reset(new qemu::QEMU_VM);
    vm->vm_base_name = "zarvo_test";
    vm->qemu_program = program;
    vm->qemu_img_program = "/bin/false";
    ASSERT_EQ(vm->start_vm(), 0);
    vm->poll_state(true);
    ASSERT_TRUE(vm->online);

    test_support::StderrCapture log;
    vm->poll_state(true);
    std::string text = log.text();
    EXPECT_FALSE(vm->online);
    EXPECT_FALSE(vm->crashed);
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
    EXPECT_NE(text.find("exited with status 0."), std::string::npos) << text;
    EXPECT_NE(text.find("new = 'poweroff'"), std::string::npos) << text;
}

// A silent guest is reported once, as hung, and again only after it has spoken (a console line,
// a file in the shared folder) and gone silent again. Passes of one second, on the fake clock.
TEST_F(QemuWaitsTest, ASilentGuestIsReportedOnceASilence) {
    start(BEHAVIOUR{});
    auto passes = [&](int count) {
        test_support::StderrCapture log;
        for (int i = 0; i < count; ++i) {
            clock.advance(1);
            vm->poll_state(true);
        }
        return log.text();
    };
    auto reports = [](const std::string& text) {
        int n = 0;
        for (size_t at = text.find("WARNING: The guest has been silent"); at != std::string::npos;
             at = text.find("WARNING: The guest has been silent", at + 1))
            ++n;
        return n;
    };
    std::string text = passes(599);
    EXPECT_EQ(reports(text), 0) << text;
    text = passes(3000);
    EXPECT_EQ(reports(text), 1) << text;
    EXPECT_NE(text.find("silent for 10 minutes"), std::string::npos) << text;

    // A console line: the guest is back.
    std::ofstream(slot + "/zarvo_test/serial.log", std::ios::app) << "still counting\n";
    text = passes(1);
    EXPECT_NE(text.find("Guest Log: still counting"), std::string::npos) << text;
    EXPECT_NE(text.find("The guest is heard from again, after 59 minutes of silence."), std::string::npos)
        << text;
    // A file the guest writes in the shared folder counts as much, and is seen within a minute.
    text = passes(500);
    std::ofstream(slot + "/shared/progress") << "0.5\n";
    text += passes(599);
    EXPECT_EQ(reports(text), 0) << text;
    text = passes(600);
    EXPECT_EQ(reports(text), 1) << text;
    // A paused VM is not silent.
    ASSERT_EQ(vm->resume_vm(), 0);
    std::ofstream(slot + "/zarvo_test/serial.log", std::ios::app) << "again\n";
    passes(1);
    ASSERT_EQ(vm->pause_vm(), 0);
    text = passes(3000);
    EXPECT_TRUE(vm->vm_suspended);
    EXPECT_EQ(reports(text), 0) << text;
}

}  // namespace
