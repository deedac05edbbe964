// The client with vmharbor itself as the application, the VBoxManage stand-in first on PATH
// and a VirtualBox home of the test's own: requests reach the VM, a completed task finishes,
// and no VM process outlives the task.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sim/client/tests/client_test_support.h"

using namespace client_test;

namespace {

// Runs the real vmharbor under the client against a scripted guest, then judges the run from the
// files it leaves behind. The fixture makes a slot and a VirtualBox home for one test; the test
// writes its guest script as the disk image and then calls run(), which returns once the client
// has ended. Logs, summary and recorded VM commands are therefore read after run(), and the script
// has to be in place before it.
const char* const JOB =
    "<vbox_job>\n"
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n"
    "<fraction_done_filename>progress</fraction_done_filename>\n"
    "</vbox_job>\n";

// A guest that ticks once a second for `ticks` seconds, then reports half done and finishes.
std::string guest(int ticks) {
    return "#!sim-guest\nset n 0\nlabel top\nlog tick $n\nsleep 1\nadd n 1\njumplt n " +
           std::to_string(ticks) + " top\nwrite progress 0.5\nsleep 2\nwrite done 0\n";
}

class WithVmharbor : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((std::string(VMHARBOR_BIN_DIR) + "/vmharbor").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "vmharbor is not built";
        }
        ASSERT_EQ(0, mkdir(place.slot().c_str(), 0755));
        ASSERT_EQ(0, mkdir(home().c_str(), 0755));
        write_file(place.slot_file("vbox_job.xml"), JOB);
    }
    std::string home() const { return place.path() + "/vbox_home"; }
    std::vector<std::string> environment() const {
        const char* path = getenv("PATH");
        return {"PATH=" + std::string(VMHARBOR_BIN_DIR) + "/sim:" + (path ? path : "/usr/bin:/bin"),
                "VBOX_USER_HOME=" + home()};
    }
    int run(const std::vector<std::string>& client_args) {
        std::vector<std::string> args = client_args;
        args.insert(args.end(), {"--time_limit", "90", "--checkpoint_period", "3600", "--",
                                 std::string(VMHARBOR_BIN_DIR) + "/vmharbor"});
        return wait_client(start_client(place, args, environment()), 120);
    }
    std::string commands() const { return read_file(home() + "/sim-commands.log"); }

    SCRATCH_PLACE place;
};

}  // namespace

TEST_F(WithVmharbor, SuspendResumeAndQuitPauseResumeAndStopTheVm) {
    write_file(place.slot_file("vm_image.vdi"), guest(1000));
    int rc =
        run({"--action", "status+2:suspend", "--action", "status+5:resume", "--action", "status+8:quit"});
    std::vector<LOG_LINE> log = read_log(place.slot_file("zarvo_client_log.txt"));
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));
    std::string vm_commands = commands();

    EXPECT_EQ(0, rc) << read_file(place.slot_file("stderr.txt"));
    EXPECT_EQ("temporary_exit", summary["outcome"]);
    EXPECT_EQ("86400", summary["temporary_exit_delay"]);
    size_t paused = vm_commands.find("\"pause\"");
    size_t resumed = vm_commands.find("\"resume\"");
    size_t stopped = vm_commands.find("\"poweroff\"");
    EXPECT_TRUE(paused < resumed && resumed < stopped && stopped != std::string::npos) << vm_commands;

    // vmharbor reports the VM's process and stops reporting while suspended.
    EXPECT_NE("", summary["last_other_pid"]);
    const LOG_LINE* suspend = find_line(log, "sent:client_requests", "<suspend/>");
    const LOG_LINE* resume = find_line(log, "sent:client_requests", "<resume/>");
    ASSERT_TRUE(suspend && resume);
    for (const LOG_LINE& line : log) {
        if (line.source == "status_reports") {
            EXPECT_FALSE(line.seconds > suspend->seconds + 1.5 && line.seconds < resume->seconds)
                << "status report while suspended at " << line.seconds;
        }
    }
    EXPECT_EQ("0", summary["leftover_processes"]);
    EXPECT_EQ("1", summary["segment_removed"]);
    EXPECT_TRUE(place.strays({"vbox_home"}).empty());
}

TEST_F(WithVmharbor, ACompletedTaskFinishesWithItsProgressReported) {
    write_file(place.slot_file("vm_image.vdi"), guest(3));
    int rc = run({"--segment", "mmap"});
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));

    EXPECT_EQ(0, rc) << read_file(place.slot_file("stderr.txt"));
    EXPECT_EQ("finished", summary["outcome"]);
    EXPECT_EQ("0\n", read_file(place.slot_file("zarvo_finish_called")));
    EXPECT_EQ("5.000000e-01", summary["last_fraction_done"]);
    EXPECT_EQ("0", summary["leftover_processes"]);
    EXPECT_FALSE(exists(place.slot_file("zarvo_mmap_file")));
    EXPECT_TRUE(place.strays({"vbox_home"}).empty());
}
