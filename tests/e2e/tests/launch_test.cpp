// The launch of the VM: what a volunteer meets from "Starting VM." to the
// first checkpoint file, and the failures on the way.
#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

const char* const BASIC_JOB =
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"

    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n";

class LaunchTest : public TaskTest {};

TEST_F(LaunchTest, FirstRunStartsTheVmAndRecordsItsPorts) {
    become_client(
        "<vbox_window>0</vbox_window>\n<checkpoint_period>3600</checkpoint_period>\n"
        "<user_name>ada</user_name>\n<userid>12</userid>\n<ncpus>2</ncpus>");
    write_job(std::string(BASIC_JOB) +
              "<enable_network/>\n<pf_guest_port>80</pf_guest_port>\n<pf_host_port>1</pf_host_port>\n"
              "<enable_floppyio/>\n<enable_lumo_dataformat/>\n<copy_to_shared>input.txt</copy_to_shared>\n");
    write_slot_file("input.txt", "the task's input\n");
    write_guest(
        guest_doing("waitfloppy floppy.txt\n"
                    "sleep 2\n"
                    "write done 0\n"));
    EXPECT_EQ(run(), 0);

    EXPECT_LOG_HAS("Successfully copied 'input.txt' to the shared directory.");
    EXPECT_EQ(slot_file("shared/input.txt"), "the task's input\n");
    EXPECT_LOG_HAS("Starting VM. (zarvo_");
    EXPECT_LOG_HAS("Reporting VM Process ID to ZARVO.");
    // The guest read its init data from the floppy; the log shows only its size and digest.
    EXPECT_TRUE(contains(slot_file("shared/floppy.txt"), "ZARVO_USERNAME=ada\n"))
        << slot_file("shared/floppy.txt");
    EXPECT_TRUE(contains(slot_file("shared/floppy.txt"), "ZARVO_USERID=12\n"));
    EXPECT_LOG_HAS(" lines, digest ");
    EXPECT_LOG_LACKS("ZARVO_USERNAME");
    EXPECT_LOG_HAS("VM Completion File Detected.");
    EXPECT_EQ(slot_file("zarvo_finish_called"), "0\n");

    // The job's host port was replaced by one the controller picked, and
    // the first checkpoint recorded it.
    std::string webapi = slot_file("vbox_webapi.xml");
    ASSERT_TRUE(contains(webapi, "<host_port>")) << webapi;
    int port = atoi(webapi.c_str() + webapi.find("<host_port>") + 11);
    EXPECT_GT(port, 1);
    EXPECT_TRUE(contains(slot_file("vbox_checkpoint.xml"),
                         "<webapi_port>" + std::to_string(port) + "</webapi_port>"));
    EXPECT_LOG_HAS("Detected: Web Application Enabled (http://localhost:" + std::to_string(port) + ")");
    EXPECT_EQ(slot_file("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>0</host_port>\n</remote_desktop>\n");
    bool announced = false;
    for (const std::string& m : address_messages())
        announced |= contains(m, "http://localhost:" + std::to_string(port));
    EXPECT_TRUE(announced);
    bool pid_reported = false;
    for (const std::string& m : status_messages()) pid_reported |= contains(m, "<other_pid>");
    EXPECT_TRUE(pid_reported);

    // Two CPUs, headless, and the VM removed at the end.
    EXPECT_EQ(count_commands("--cpus 2"), 1);
    EXPECT_EQ(count_commands("--type headless"), 1);
    EXPECT_GE(count_commands("unregistervm"), 1);
    EXPECT_EQ(syntax_errors(), "");
}

TEST_F(LaunchTest, RemoteDesktopAndTheWholeInitDataOnTheFloppy) {
    become_client("<checkpoint_period>3600</checkpoint_period>\n<user_name>grace</user_name>");
    write_job(std::string(BASIC_JOB) + "<enable_remotedesktop/>\n<enable_floppyio/>\n");
    write_faults("list:extpacks extpack\n");
    write_guest(guest_doing("waitfloppy floppy.txt\nsleep 2\nwrite done 0\n"));
    EXPECT_EQ(run(), 0);

    std::string desktop = slot_file("vbox_remote_desktop.xml");
    ASSERT_TRUE(contains(desktop, "<host_port>")) << desktop;
    int port = atoi(desktop.c_str() + desktop.find("<host_port>") + 11);
    EXPECT_GT(port, 0);
    EXPECT_LOG_HAS("Detected: Remote Desktop Enabled (localhost:" + std::to_string(port) + ")");
    bool announced = false;
    for (const std::string& m : address_messages()) {
        announced |=
            contains(m, "<remote_desktop_addr>localhost:" + std::to_string(port) + "</remote_desktop_addr>");
    }
    EXPECT_TRUE(announced) << testing::PrintToString(address_messages());
    // Without the lumo format the guest gets the client's whole init data file.
    std::string got = slot_file("shared/floppy.txt");
    EXPECT_EQ(got.rfind("<app_init_data>", 0), 0u) << got;
    EXPECT_TRUE(contains(got, "<user_name>grace</user_name>")) << got;
    EXPECT_LOG_LACKS("Detected: Web Application Enabled");
    EXPECT_EQ(slot_file("vbox_webapi.xml"), "<webapi>\n  <host_port>0</host_port>\n</webapi>\n");
}

// A power-up VirtualBox refuses, sorted by what the VM log names.
struct POWER_UP_FAILURE {
    const char* error;
    int exit_status;  // 0: temporary exit
    const char* log_part;
    const char* left;  // the finish or temporary-exit file
};

const POWER_UP_FAILURE POWER_UP_FAILURES[] = {
    {"VERR_VMX_MSR_ALL_VMX_DISABLED", -148 & 0xff, "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED", "-148\n"},
    {"VERR_SVM_NO_SVM", static_cast<int>(0x80004005u) & 0xff,
     "your processor does not support the required feature", nullptr},
    {"VERR_SVM_IN_USE", 0, "another hypervisor has locked the hardware acceleration",
     "86400\nForign VM Hypervisor locked hardware acceleration features.\n"},
    {"VERR_NO_MEMORY", 0, "failed to allocate enough memory to start the configured virtual machine",
     "86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n"},
    // Nothing known: final, with VirtualBox's logs for the project.
    {"VERR_PDM_DEVICE_NOT_FOUND", static_cast<int>(0x80004005u) & 0xff, "VM Execution Log:", nullptr},
};

class PowerUpFailureTest : public TaskTest, public testing::WithParamInterface<POWER_UP_FAILURE> {};

TEST_P(PowerUpFailureTest, IsSortedFromTheVmLog) {
    const POWER_UP_FAILURE& c = GetParam();
    write_job(BASIC_JOB);
    write_guest(ticking_guest());
    write_faults(std::string("startvm start-error ") + c.error + "\n");
    EXPECT_EQ(run(), c.exit_status);
    EXPECT_LOG_HAS(c.log_part);
    if (c.exit_status) {
        EXPECT_GE(count_commands("unregistervm"), 1);
        EXPECT_FALSE(slot_has("zarvo_temporary_exit"));
        if (c.left) {
            EXPECT_EQ(slot_file("zarvo_finish_called"), c.left);
        }
    } else {
        EXPECT_EQ(slot_file("zarvo_temporary_exit"), c.left);
        EXPECT_EQ(count_commands("unregistervm"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, PowerUpFailureTest, testing::ValuesIn(POWER_UP_FAILURES),
                         [](const testing::TestParamInfo<POWER_UP_FAILURE>& info) {
                             return std::string(info.param.error);
                         });

// The service went away while restoring the snapshot: the next process restores it again, so
// the VM, its snapshot and the checkpoint are all left as they are.
TEST_F(LaunchTest, ServiceGoneDuringRestoreLeavesTheVmAlone) {
    write_job(BASIC_JOB);
    write_guest(ticking_guest());
    // A resumed run: the checkpoint recorded CPU time, so the snapshot is restored.
    write_slot_file(
        "vbox_checkpoint.xml",
        "<vbox_checkpoint><elapsed_time>50</elapsed_time><cpu_time>20</cpu_time></vbox_checkpoint>\n");
    write_faults("snapshot:restorecurrent rpc\n");
    EXPECT_EQ(run({}, 120), 0);
    EXPECT_LOG_HAS("NOTE: VirtualBox or the host failed during the VM's snapshot restore");
    EXPECT_LOG_LACKS("VboxSvc crashed");
    EXPECT_EQ(slot_file("zarvo_temporary_exit"), "86400\nVM environment needed to be cleaned up.\n");
    EXPECT_FALSE(slot_has("zarvo_finish_called"));
    EXPECT_EQ(count_commands("unregistervm"), 0);
    EXPECT_EQ(count_commands("startvm"), 0);
    EXPECT_EQ(slot_file("vbox_checkpoint.xml"),
              "<vbox_checkpoint><elapsed_time>50</elapsed_time><cpu_time>20</cpu_time></vbox_checkpoint>\n");
}

TEST_F(LaunchTest, QuitBeforeTheStartAsksForACleanUp) {
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(BASIC_JOB);
    write_guest(ticking_guest());
    // The VM's creation takes long enough for the request to be read before the start.
    write_faults("createvm hang 3\n");
    start();
    send_request("<quit/>");
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_LOG_HAS("ZARVO will be notified that it needs to clean up the environment.");
    EXPECT_EQ(slot_file("zarvo_temporary_exit"), "86400\nVM environment needed to be cleaned up.\n");
    EXPECT_EQ(count_commands("startvm"), 0);
}

TEST_F(LaunchTest, VmThatNeverComesOnlineIsRetriedLater) {
    online_timeout = 4;
    write_job(BASIC_JOB);
    write_guest(ticking_guest());
    // VirtualBox never tells the VM's state (and so knows no VM of that name before it is created).
    write_faults("showvminfo fail 0x80bb0001\n");
    EXPECT_EQ(run(), 0);
    EXPECT_LOG_HAS("NOTE: VM failed to enter an online state within the timeout period.");
    EXPECT_EQ(slot_file("zarvo_temporary_exit"),
              "86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n");
}

// A VM that stopped before it was ever seen online has done nothing for the task: its start is
// tried again later, without waiting for the online wait's end and without touching its media.
TEST_F(LaunchTest, VmThatPowersOffWhileStartingIsTriedAgainLater) {
    online_timeout = 60;
    write_job(BASIC_JOB);
    // The guest is gone before the first look at it.
    write_guest(guest_doing("poweroff\n"));
    EXPECT_EQ(run(), 0);
    EXPECT_LOG_HAS("NOTE: VM stopped before it ever came online.");
    EXPECT_LOG_LACKS("Virtual machine exited.");
    EXPECT_EQ(slot_file("zarvo_temporary_exit"),
              "86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n");
    EXPECT_FALSE(slot_has("zarvo_finish_called"));
    EXPECT_EQ(count_commands("unregistervm"), 0);
    EXPECT_TRUE(slot_has("vm_image.vdi"));
    EXPECT_EQ(slot_file("vbox_launch_retries.txt"), "1\n");
    EXPECT_LT(time(nullptr) - started_at, 50) << "waited for the online wait's end";
}

}  // namespace
