// Start-up checks and the job file: what a volunteer meets before any VM
// is touched.
#include <sys/stat.h>

#include "platform/version.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

class StartupTest : public TaskTest {
protected:
    // The client learns of a temporary exit and of a final one through different files, so the
    // first must hold exactly this text and the second must be absent. No VM may have been created
    // or started by then.
    void expect_temporary_exit(const std::string& file_content) {
        EXPECT_EQ(slot_file("zarvo_temporary_exit"), file_content);
        EXPECT_FALSE(slot_has("zarvo_finish_called"));
        EXPECT_EQ(count_commands("createvm"), 0);
        EXPECT_EQ(count_commands("startvm"), 0);
    }
};

TEST_F(StartupTest, RefusedHostsExitTemporarily) {
    const struct {
        const char* faults;
        const char* log_line;
        const char* exit_file;
    } cases[] = {
        {"--version fail 0x80004005\n",
         "Could not detect VM Hypervisor. Rescheduling execution for a later date.",
         "86400\nDetection of VM Hypervisor failed.\n"},
        {"--version version 4.2.18r88780\n",
         "Incompatible version of VirtualBox detected. Please upgrade to a later version.",
         "86400\nIncompatible version of VirtualBox detected; please upgrade.\nnotice\n"},
        {"--version version 4.3.0r91033\n",
         "Incompatible version of VirtualBox detected. Please upgrade to a later version.",
         "86400\nIncompatible version of VirtualBox detected; please upgrade.\nnotice\n"},
        {"list:hostinfo no-processor-count\n",
         "Could not communicate with VM Hypervisor. Rescheduling execution for a later date.",
         "86400\nCommunication with VM Hypervisor failed.\n"},
        {"list:hostinfo vboxdrv-warning\n",
         "Could not communicate with VM Hypervisor. Rescheduling execution for a later date.",
         "86400\nPlease update/recompile VirtualBox kernel drivers.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        TearDown();
        SetUp();
        write_job("<completion_trigger_file>done</completion_trigger_file>");
        write_faults(c.faults);
        EXPECT_EQ(run(), 0);
        EXPECT_LOG_HAS(c.log_line);
        expect_temporary_exit(c.exit_file);
    }
}

// A decision to stop holds even when the client cannot be told (here the
// request file's name is taken by a directory; on a host, a full disk).
TEST_F(StartupTest, TemporaryExitThatCannotBeRecordedStillEnds) {
    write_job("<completion_trigger_file>done</completion_trigger_file>");
    write_faults("--version fail 0x80004005\n");
    // A file cannot be opened for writing where a directory has its name, whatever the
    // permissions.
    ASSERT_EQ(mkdir((slot_dir + "/zarvo_temporary_exit").c_str(), 0755), 0);
    EXPECT_EQ(run(), 0);
    EXPECT_LOG_HAS("Could not detect VM Hypervisor. Rescheduling execution for a later date.");
    EXPECT_LOG_HAS("ERROR: Cannot record the temporary exit request; exiting anyway.");
    // This line belongs to a later step of the start-up, so its absence shows that the task
    // stopped at the refusal.
    EXPECT_LOG_LACKS("Detected: Minimum checkpoint interval");
    EXPECT_EQ(count_commands("createvm"), 0);
}

TEST_F(StartupTest, JobFileThatCannotBeUsedEndsTheTask) {
    const struct {
        const char* job;  // null: no file
        int code;
    } cases[] = {{nullptr, -108}, {"<vbox_job><os_name>Linux26</os_name>", -112}, {"<other/>", -112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job ? c.job : "(no job file)");
        TearDown();
        SetUp();
        // Written directly, because write_job would add the very root element whose absence or
        // missing end is tested here.
        if (c.job) write_slot_file("vbox_job.xml", c.job);
        // An exit status keeps only the low eight bits: -108 arrives as 148 and -112 as 144. The
        // finish file holds the full negative number.
        EXPECT_EQ(run(), c.code & 0xff);
        EXPECT_LOG_HAS("ERROR: Cannot parse job file: " + std::to_string(c.code));
        EXPECT_EQ(slot_file("zarvo_finish_called"), std::to_string(c.code) + "\n");
        EXPECT_EQ(count_commands("createvm"), 0);
    }
}

TEST_F(StartupTest, BannerOptionsAndDetectedLines) {
    write_slot_file("vbox_job.xml",
                    "<vbox_job><minimum_checkpoint_interval>900</minimum_checkpoint_interval>");
    EXPECT_EQ(run({"--trickle", "3600"}), -112 & 0xff);
    EXPECT_LOG_HAS("vmharbor (" VMHARBOR_VERSION "): starting");
    EXPECT_LOG_HAS("Feature: Enabling trickle-ups (Interval: 3600.000000)");
    EXPECT_LOG_HAS("Feature: Checkpoint interval offset (");
    EXPECT_LOG_HAS("Detected: VirtualBox VboxManage Interface (Version: ");
    // No client: the VM gets a window.
    EXPECT_LOG_HAS("Detected: Headless Mode Disabled");
}

}  // namespace
