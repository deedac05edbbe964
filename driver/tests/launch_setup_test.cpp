#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "driver/command_line.h"
#include "driver/guest_init_data.h"
#include "driver/launch_failure.h"
#include "driver/startup.h"
#include "driver/task.h"
#include "tests/support/slot_dir.h"
#include "driver/vm_setup.h"
#include "platform/md5.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"
#include "xml/app_init_data.h"

namespace {

TEST(VmNames, TaskNameGivesTheVmNameAndNumberedFiles) {
    vboxmanage::VBOX_VM vm;
    APP_INIT_DATA init_data;
    snprintf(init_data.result_name, sizeof(init_data.result_name), "%s", "task_42_0");
    init_data.slot = 7;
    COMMAND_LINE options;
    options.image_index = 2;
    vm.enable_floppyio = true;
    vm.enable_cache_disk = true;
    vm.enable_isocontextualization = true;

    assign_vm_names(vm, init_data, options, false);
    // The prefix has 6 characters and 16 hex digits of the name's MD5 follow, which gives the 22
    // checked below. The readable name is kept in the description.
    EXPECT_EQ(vm.vm_base_name, "zarvo_" + md5_string(std::string("task_42_0")).substr(0, 16));
    EXPECT_EQ(vm.vm_base_name.size(), 22u);
    EXPECT_EQ(vm.vm_description, "task_42_0");
    EXPECT_EQ(vm.disk_image_file, "vm_image_2.vdi");
    EXPECT_EQ(vm.floppy_image_file, "vm_floppy_7.img");
    EXPECT_EQ(vm.cache_disk_file, "vm_cache.vdi");
    EXPECT_EQ(vm.iso_image_file, "vm_isocontext.iso");
}

TEST(VmNames, StandaloneIgnoresImageNumberAndSlot) {
    vboxmanage::VBOX_VM vm;
    APP_INIT_DATA init_data;
    init_data.slot = 7;
    COMMAND_LINE options;
    options.image_index = 2;
    vm.enable_floppyio = true;
    assign_vm_names(vm, init_data, options, true);
    EXPECT_EQ(vm.vm_base_name, "zarvo_standalone");
    EXPECT_EQ(vm.vm_description, "standalone");
    EXPECT_EQ(vm.disk_image_file, "vm_image.vdi");
    EXPECT_EQ(vm.floppy_image_file, "vm_floppy.img");
    EXPECT_EQ(vm.cache_disk_file, "");
}

TEST(VmSize, CpusAndMemoryFromInitDataJobAndOverrides) {
    const struct {
        double init_ncpus, ncpus_override;
        const char* cpus;
        double job_memory, memory_override, memory;
    } cases[] = {
        {1, 0, "1", 0, 0, 0},         {3.5, 0, "4", 2048, 0, 2048}, {4, 2, "2", 1024, 512.2, 513},
        {1, 3, "3", 0, 256, 256},     {0, 1, "1", 1, 0, 1},  // neither above 1: left as the job has it
        {8, 0.5, "1", 700.5, 0, 701},
    };
    for (const auto& c : cases) {
        vboxmanage::VBOX_VM vm;
        vm.most_guest_cpus = 32;
        APP_INIT_DATA init_data;
        init_data.ncpus = c.init_ncpus;
        COMMAND_LINE options;
        options.ncpus_override = c.ncpus_override;
        options.memory_override_mb = c.memory_override;
        vm.memory_size_mb = c.job_memory;
        size_vm(vm, init_data, options);
        EXPECT_EQ(vm.vm_cpu_count, c.cpus) << c.init_ncpus << " " << c.ncpus_override;
        EXPECT_DOUBLE_EQ(vm.memory_size_mb, c.memory) << c.job_memory << " " << c.memory_override;
    }
}

// A VM with more CPUs than VirtualBox gives a guest would be refused: the count is bounded
// by it, with a warning; unknown (0), only the program's own bound holds.
TEST(VmSize, CpusAreBoundedByWhatVirtualBoxAllows) {
    const struct {
        int most_guest_cpus;
        double init_ncpus, ncpus_override;
        const char* cpus;
        bool warned;
    } cases[] = {
        {32, 48, 0, "32", true}, {32, 1, 64, "32", true}, {32, 32, 0, "32", false},
        {4, 3.5, 0, "4", false}, {0, 48, 0, "48", false}, {2, 1, 0, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.most_guest_cpus) + " " + std::to_string(c.init_ncpus));
        vboxmanage::VBOX_VM vm;
        vm.most_guest_cpus = c.most_guest_cpus;
        APP_INIT_DATA init_data;
        init_data.ncpus = c.init_ncpus;
        COMMAND_LINE options;
        options.ncpus_override = c.ncpus_override;
        testing::internal::CaptureStderr();
        size_vm(vm, init_data, options);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vm.vm_cpu_count, c.cpus);
        std::string warning = "WARNING: ncpus of ";
        EXPECT_EQ(log.find(warning) != std::string::npos, c.warned) << log;
        if (c.warned) {
            EXPECT_NE(log.find("is out of range (1 to 32); 32 is used instead."), std::string::npos) << log;
        }
    }
}

TEST(LaunchFailure, CodesBeforeLogTexts) {
    const int session_locked = CODE_SESSION_LOCKED;
    const int rpc_gone = CODE_RPC_SERVER_UNAVAILABLE;
    const struct {
        int rc;
        const char* log;
        bool temporary;
        const char* reason;  // temporary: reason; final: null
        int status;
        bool touch_vm, include_logs;
        const char* text_part;  // null: no text
    } cases[] = {
        {-1000, "VERR_SVM_DISABLED", true, "VM environment needed to be cleaned up.", 0, false, false,
         "This is a temporary problem"},
        {-149, "", true, "VM environment needed to be cleaned up.", 0, false, false,
         "NOTE: VM was already running."},
        {-178, "", true, "Please upgrade ZARVO to the latest version.", 0, false, false, nullptr},
        // A lost service, also during a snapshot restore, is the host's trouble.
        {rpc_gone, "VERR_SVM_DISABLED", true, "VM environment needed to be cleaned up.", 0, false, false,
         "This is a temporary problem"},
        {-182, "VERR_SVM_DISABLED", true, "VM environment needed to be cleaned up.", 0, false, false,
         "This is a temporary problem"},
        {session_locked, "", true, "VM environment needed to be cleaned up.", 0, false, false,
         "NOTE: VM session lock error encountered."},
        {-5, "... VERR_VMX_MSR_LOCKED_OR_DISABLED ...", false, nullptr, -148, true, false,
         "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"},
        {-5, "VERR_SVM_NO_SVM", false, nullptr, -5, true, false, "does not support the required feature"},
        {-5, "VERR_VMX_IN_VMX_ROOT_MODE", true, "Forign VM Hypervisor locked hardware acceleration features.",
         0, false, false, "another hypervisor has locked"},
        {-5, "VERR_NO_MEMORY", true, "VM Hypervisor was unable to allocate enough memory to start VM.", 0,
         false, false, "failed to allocate enough memory"},
        {-108, "", false, nullptr, -108, true, true, nullptr},
        {static_cast<int>(0x80004005u), "nothing known", false, nullptr, static_cast<int>(0x80004005u), true,
         true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rc) + " / " + c.log);
        vboxmanage::VBOX_VM vm;
        vm.vm_log_tail = c.log;
        LAUNCH_FAILURE failure = classify_launch_failure(c.rc, vm);
        EXPECT_EQ(failure.temporary, c.temporary);
        if (c.temporary) {
            EXPECT_STREQ(failure.reason, c.reason);
        } else {
            EXPECT_EQ(failure.status, c.status);
            EXPECT_EQ(failure.touch_vm, c.touch_vm);
            EXPECT_EQ(failure.include_logs, c.include_logs);
        }
        if (c.text_part) {
            ASSERT_NE(failure.text, nullptr);
            EXPECT_NE(std::string(failure.text).find(c.text_part), std::string::npos) << failure.text;
        } else {
            EXPECT_EQ(failure.text, nullptr);
        }
    }
}

// The stale VM's query failed for a reason of VirtualBox's own: no VM of the task's name exists
// yet, so there is nothing to tear down, and the message names the step.
TEST(LaunchFailure, FailedStaleVmQueryIsFinalWithoutATeardown) {
    vboxmanage::VBOX_VM vm;
    vm.launch_failure_step = LAUNCH_STEP::STALE_VM_QUERY;
    const int rc = static_cast<int>(0x80004005u);
    LAUNCH_FAILURE failure = classify_launch_failure(rc, vm);
    EXPECT_FALSE(failure.temporary);
    EXPECT_EQ(failure.status, rc);
    EXPECT_FALSE(failure.touch_vm);
    EXPECT_TRUE(failure.include_logs);
    ASSERT_NE(failure.text, nullptr);
    EXPECT_NE(std::string(failure.text).find("could not say which VM holds it"), std::string::npos)
        << failure.text;
    // Trouble of the service in the same step stays temporary.
    EXPECT_TRUE(classify_launch_failure(RUN_VM_RETRY_LATER, vm).temporary);
}

// Matching by substring means 4.2.60 is caught along with 4.2.6. Version 4.3.10 gets through
// because its text does not contain 4.3.0, and an empty version is not blocked.
TEST(StartupChecks, BlockedVersionsAreSubstrings) {
    const struct {
        const char* version;
        bool blocked;
    } cases[] = {
        {"VirtualBox VboxManage Interface (Version: 4.2.6r82870)", true},
        {"VirtualBox VboxManage Interface (Version: 4.2.60)", true},
        {"VirtualBox VboxManage Interface (Version: 4.2.18)", true},
        {"VirtualBox VboxManage Interface (Version: 4.3.0)", true},
        {"VirtualBox VboxManage Interface (Version: 4.3.10)", false},
        {"VirtualBox VboxManage Interface (Version: 7.0.14)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_is_blocked(c.version), c.blocked) << c.version;
}

// Doubles are written with up to 17 significant digits, enough to read back the same value: 1.5 is
// exact and stays short, while 0.1 shows its nearest binary value.
TEST(GuestInitData, LumoLines) {
    APP_INIT_DATA init_data;
    snprintf(init_data.user_name, sizeof(init_data.user_name), "%s", "ada");
    snprintf(init_data.authenticator, sizeof(init_data.authenticator), "%s", "k3y");
    init_data.userid = 12;
    init_data.hostid = 34;
    init_data.user_total_credit = 1.5;
    init_data.host_total_credit = 0.1;
    EXPECT_EQ(lumo_init_data_lines(init_data),
              "ZARVO_USERNAME=ada\n"
              "ZARVO_AUTHENTICATOR=k3y\n"
              "ZARVO_USERID=12\n"
              "ZARVO_HOSTID=34\n"
              "ZARVO_USER_TOTAL_CREDIT=1.5\n"
              "ZARVO_HOST_TOTAL_CREDIT=0.10000000000000001\n");
}

// The guest's init data reaches an image an earlier process made only when the guest boots
// afresh; the write replaces the host-to-guest area and its flag, and nothing else of the image.
class GuestInitDataOnAnEarlierImage : public SlotDirTest {};

TEST_F(GuestInitDataOnAnEarlierImage, WrittenOnlyForAGuestThatBootsAfresh) {
    const size_t kChannel = 28672, kQemuFloppy = 1474560;
    const std::string kInitData = "<app_init_data>\n<slot>2</slot>\n</app_init_data>\n";
    const struct {
        bool afresh;
        size_t image_size;  // the VirtualBox image, or the floppy QEMU takes
        bool written;
    } cases[] = {
        {true, kChannel, true},
        {true, kQemuFloppy, true},
        {false, kChannel, false},
    };
    for (const auto& c : cases) {
        // What the first run left: its data taken by the guest (flag 0), and a guest's answer.
        std::string image(c.image_size, '\0');
        image.replace(0, 40, std::string(40, 'o'));
        image.replace(14335, 6, "answer");
        image[28671] = 1;
        write_file("vm_floppy_2.img", image);
        write_file("init_data.xml", kInitData);

        vboxmanage::VBOX_VM vm;
        vm.enable_floppyio = true;
        vm.floppy_image_file = "vm_floppy_2.img";
        vm.guest_boots_afresh = c.afresh;
        APP_INIT_DATA init_data;
        testing::internal::CaptureStderr();
        write_guest_init_data(vm, init_data);
        std::string log = testing::internal::GetCapturedStderr();

        std::string after = read_file("vm_floppy_2.img");
        ASSERT_EQ(after.size(), c.image_size) << "the image changed its size";
        if (!c.written) {
            EXPECT_EQ(after, image) << "a restored guest's floppy was written";
            EXPECT_EQ(vm.floppy, nullptr);
            continue;
        }
        std::string expected = image;
        expected.replace(0, 14335, kInitData + std::string(14335 - kInitData.size(), '\0'));
        expected[28670] = 1;
        EXPECT_TRUE(after == expected) << "beyond the host-to-guest area and its flag, the image changed";
        EXPECT_NE(log.find("its init data goes on the floppy again"), std::string::npos) << log;
    }
}

class SlotSetup : public SlotDirTest {};

// The first call fills the directory and logs the copies, including the one that fails; the second
// finds config.txt already there and leaves it alone. Copying again would overwrite the guest's
// own changes with the slot's file.
TEST_F(SlotSetup, SharedDirectoryAndCopiesKeepWhatTheGuestChanged) {
    VBOX_JOB job;
    job.enable_shared_directory = true;
    job.copy_to_shared = {"input.dat", "config.txt", "missing.txt"};
    write_file("input.dat", "fresh input");
    write_file("config.txt", "fresh config");

    testing::internal::CaptureStderr();
    prepare_shared_directory(job);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file("shared/input.dat"), "fresh input");
    EXPECT_NE(log.find("Successfully copied 'input.dat' to the shared directory."), std::string::npos);
    EXPECT_NE(log.find("Failed to copy 'missing.txt' to the shared directory."), std::string::npos);

    write_file("shared/config.txt", "changed by the guest");
    testing::internal::CaptureStderr();
    prepare_shared_directory(job);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file("shared/config.txt"), "changed by the guest");
    EXPECT_EQ(log.find("'config.txt'"), std::string::npos);
}

TEST_F(SlotSetup, SharedThatIsAFileIsReported) {
    VBOX_JOB job;
    job.enable_shared_directory = true;
    write_file("shared", "not a directory");
    testing::internal::CaptureStderr();
    prepare_shared_directory(job);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: 'shared' exists but is not a directory."),
              std::string::npos);

    VBOX_JOB without;
    unlink("shared");
    prepare_shared_directory(without);
    EXPECT_FALSE(exists("shared"));
}

TEST_F(SlotSetup, CheckpointGivesBackTimesAndPorts) {
    write_file(
        "vbox_checkpoint.xml",
        "<vbox_checkpoint><elapsed_time>500</elapsed_time><cpu_time>120</cpu_time>"
        "<webapi_port>8123</webapi_port><remote_desktop_port>5905</remote_desktop_port></vbox_checkpoint>");
    vboxmanage::VBOX_VM vm;
    vm.pf_host_port = 80;  // from the job file: the checkpoint wins
    vm.job_duration = 400;
    APP_INIT_DATA init_data;
    TASK task(vm, init_data, COMMAND_LINE(), 0);
    restore_run_state(task);
    EXPECT_DOUBLE_EQ(task.run.elapsed_time, 500);
    EXPECT_DOUBLE_EQ(task.run.last_checkpoint_elapsed_time, 500);
    EXPECT_DOUBLE_EQ(task.run.current_cpu_time, 120);
    EXPECT_DOUBLE_EQ(task.run.starting_cpu_time, 120);
    EXPECT_DOUBLE_EQ(task.run.last_checkpoint_cpu_time, 120);
    EXPECT_EQ(vm.pf_host_port, 8123);
    EXPECT_EQ(vm.remote_desktop_port, 5905);
    EXPECT_TRUE(time_limit_used_up(task));
    vm.job_duration = 0;
    EXPECT_FALSE(time_limit_used_up(task));

    // A first run: no file, the job's port is replaced by 0 so one is picked.
    unlink("vbox_checkpoint.xml");
    vm.pf_host_port = 80;
    testing::internal::CaptureStderr();
    restore_run_state(task);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vm.pf_host_port, 0);
    EXPECT_DOUBLE_EQ(task.run.elapsed_time, 0);
    EXPECT_FALSE(task.run.checkpoint_lost);
}

// A checkpoint file that is damaged, or gone while the VM is still there, is warned about,
// and the task counts it as lost, so that the VM's snapshot is still restored.
TEST_F(SlotSetup, DamagedOrLostCheckpointIsWarnedAboutAndCountsAsLost) {
    vboxmanage::VBOX_VM vm;
    vm.vm_base_name = "zarvo_task";
    APP_INIT_DATA init_data;
    const struct {
        const char* name;
        const char* file;  // null: none
        bool vm_folder;
        bool lost;
        const char* warning;
    } cases[] = {
        {"first run", nullptr, false, false, nullptr},
        {"file lost", nullptr, true, true,
         "WARNING: Checkpoint file 'vbox_checkpoint.xml' cannot be used (-108)"},
        {"empty", "", true, true, "WARNING: Checkpoint file 'vbox_checkpoint.xml' cannot be used (-112)"},
        {"random bytes", "\x93\x01zz<<", false, true, "cannot be used (-112)"},
        {"NaN", "<vbox_checkpoint><cpu_time>nan</cpu_time></vbox_checkpoint>", true, true,
         "unusable cpu_time"},
        {"whole", "<vbox_checkpoint><cpu_time>4</cpu_time></vbox_checkpoint>", true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink("vbox_checkpoint.xml");
        if (c.file) write_file("vbox_checkpoint.xml", c.file);
        if (c.vm_folder) {
            mkdir("zarvo_task", 0755);
            write_file("zarvo_task/zarvo_task.vbox", "<VirtualBox/>");
        } else {
            unlink("zarvo_task/zarvo_task.vbox");
        }
        TASK task(vm, init_data, COMMAND_LINE(), 0);
        testing::internal::CaptureStderr();
        restore_run_state(task);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(task.run.checkpoint_lost, c.lost);
        EXPECT_TRUE(std::isfinite(task.run.current_cpu_time));
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        }
    }
}

}  // namespace
