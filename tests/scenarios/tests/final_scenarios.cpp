// Rows whose task ends with a final status.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

Scenario row(const std::string& name) {
    Scenario scenario;
    scenario.name = name;
    scenario.job = BASIC_JOB;
    scenario.guest = idle_guest();
    scenario.settings = basic_settings();
    scenario.outcome = "finished";
    return scenario;
}

// A launch that VirtualBox refuses with `error` in the VM log.
Scenario refused_start(const std::string& name, const std::string& error) {
    Scenario scenario = row(name);
    scenario.faults = "startvm start-error " + error + "\n";
    scenario.commands_have = {"startvm"};
    return scenario;
}

}  // namespace

std::vector<Scenario> final_scenarios() {
    std::vector<Scenario> rows;

    Scenario s = row("CompletionFileWithZero");
    s.guest = working_guest(3);
    s.finish_file = "0\n";
    s.temporary_exit_file = ABSENT;
    s.log_has = {"VM Completion File Detected.", "Successfully started VM."};
    s.log_lacks = {"VM Completion Message:"};
    s.commands_have = {"createvm", "startvm", "controlvm zarvo_", "unregistervm"};
    s.client_log_has = {"event finish_called status=0"};
    s.check = [](TaskRun& run) {
        // The VM and its folder are gone with the task; the VM was created under the task's name.
        EXPECT_EQ(run.vm_name().size(), 6u + 16u) << run.vm_name();
        EXPECT_FALSE(run.slot_has(run.vm_name() + "/" + run.vm_name() + ".vbox"));
        EXPECT_EQ(run.summary()["last_other_pid"].empty(), false) << "the VM's process id was not reported";
    };
    rows.push_back(s);

    s = row("CompletionFileWithStatusNoticeAndMessage");
    s.prepare = [](TaskRun& run) {
        run.when("zarvo_client_log.txt", " status_reports ",
                 [](TaskRun& r) { r.drop_shared_file("done.txt", "5\n1\ndone\n"); });
    };
    s.exit_status = 1;
    s.finish_file = "1\ndone\nnotice\n";
    s.log_has = {"VM Completion File Detected.", "VM Completion Message: done\n."};
    s.commands_have = {"unregistervm"};
    s.client_log_has = {"event finish_called status=1 message=done"};
    rows.push_back(s);

    s = row("JobDurationReachedWithLumoFormat");
    s.job = BASIC_JOB + "<job_duration>4</job_duration>\n<enable_lumo_dataformat/>\n";
    s.guest = working_guest(1000);
    s.finish_file = "0\n";
    s.commands_have = {"unregistervm"};
    s.check = [](TaskRun& run) { EXPECT_EQ(run.slot_file("output"), "Work Unit completed!\n"); };
    rows.push_back(s);

    // The controller was never added (its command failed without printing anything): the attach
    // finds no controller and says so without a result code, and the task ends there.
    s = row("DiskControllerMissingAtTheAttach");
    s.faults = "storagectl:--add empty\n";
    s.exit_status = 5;
    s.finish_file = "-2147467259\n";
    s.log_has = {"Error in storage attach (fixed disk) for VM: -2147467259",
                 "VBoxManage: error: Could not find a controller named 'Hard Disk Controller'"};
    s.commands_have = {"unregistervm"};
    s.commands_lack = {"startvm"};
    rows.push_back(s);

    // A script that lost its first line is no guest script: the author learns it from the task's log.
    s = row("GuestScriptWithoutItsFirstLine");
    s.job = BASIC_JOB + "<job_duration>3</job_duration>\n";
    s.guest = "write done.txt 0\n";
    s.finish_file = "0\n";
    s.log_has = {"Guest Log: sim-guest: no boot medium starts with the line #!sim-guest; the guest idles"};
    s.log_lacks = {"VM Completion File Detected."};
    rows.push_back(s);

    // The slot's disk is still registered from an earlier task, and the slot now holds another
    // image (another UUID in its file): VirtualBox's entry must go before the new image can be used.
    s = row("SlotReusedWithAnotherImage");
    s.guest = working_guest(2);
    s.prepare = [](TaskRun& run) {
        EXPECT_EQ(run.vboxmanage("showhdinfo vm_image.vdi"), 0);
        run.write_guest(working_guest(2) + "#sim-uuid 0e0e0e0e-1111-4222-8333-444444444444\n");
    };
    s.finish_file = "0\n";
    s.check = [](TaskRun& run) {
        // The old entry is closed (not deleted) before the VM is created.
        std::vector<std::string> commands = run.commands();
        std::string close = "closemedium disk " + run.slot_dir + "/vm_image.vdi";
        size_t closed = commands.size(), created = commands.size();
        for (size_t i = 0; i < commands.size(); ++i) {
            if (commands[i] == close && closed == commands.size()) closed = i;
            if (contains(commands[i], "createvm ") && created == commands.size()) created = i;
        }
        EXPECT_LT(closed, created);
    };
    rows.push_back(s);

    s = row("GuestPowersOffBeforeTheJobDuration");
    s.job = BASIC_JOB + "<job_duration>600</job_duration>\n";
    s.guest = guest_doing("sleep 2\npoweroff\n");
    s.exit_status = 194;
    s.finish_file = "194\n";
    s.log_has = {"VM Premature Shutdown Detected."};
    s.log_lacks = {"Virtual machine exited."};
    s.commands_have = {"unregistervm"};
    rows.push_back(s);

    s = row("GuestPowersOffWithoutJobDuration");
    s.guest = guest_doing("sleep 2\npoweroff\n");
    s.finish_file = "0\n";
    s.log_has = {"Virtual machine exited."};
    s.log_lacks = {"VM Premature Shutdown Detected."};
    rows.push_back(s);

    s = row("GuruMeditation");
    // The VM counts as stopped, but its process lives on and holds the session until it is
    // powered off: the teardown powers it off first and then meets no lock but the moment
    // VirtualBox takes to let the session go, which its retries wait out.
    s.guest = guest_doing("sleep 2\nguru\n");
    s.exit_status = 194;
    s.finish_file = "194\n";
    s.log_has = {"VM Premature Shutdown Detected.", "new = 'gurumeditation'", "Successfully stopped VM."};
    s.log_lacks = {"Another VirtualBox management", "VM did not power off when requested."};
    s.commands_have = {"poweroff", "unregistervm"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.count_commands("unregistervm"), 1) << "the teardown met the session lock";
        EXPECT_EQ(run.count_commands("--remove"), 1) << "the teardown met the session lock";
        EXPECT_FALSE(run.slot_has(run.vm_name())) << "the VM folder is still there";
        EXPECT_EQ(run.home_process_count(), 0u) << "the VM process was left running";
    };
    rows.push_back(s);

    s = row("GuestOutOfMemory");
    s.guest = guest_doing("sleep 2\nlog Out of memory: Kill process 4242\nvmlog EXIT_OUT_OF_MEMORY\n");
    s.exit_status = 205;
    s.finish_file = "205\n";
    s.log_has = {"ERROR: VM reports there is not enough memory to finish the task."};
    s.commands_have = {"poweroff"};
    rows.push_back(s);

    // Between two polls: the running check never sees the line, the stopped VM's log has it.
    s.name = "GuestOutOfMemoryPowersOffAtOnce";
    s.guest =
        guest_doing("sleep 3\nlog Out of memory: Kill process 4242\nvmlog EXIT_OUT_OF_MEMORY\npoweroff\n");
    s.commands_have.clear();
    s.log_lacks = {"Virtual machine exited."};
    rows.push_back(s);

    s = row("AbortRequest");
    s.actions = {"status+2:abort"};
    s.exit_status = 194;
    s.finish_file = "194\n";
    s.commands_have = {"controlvm zarvo_", "unregistervm"};
    s.client_log_has = {"sent:client_requests <abort/>"};
    s.check = [](TaskRun& run) {
        EXPECT_FALSE(run.slot_has(run.vm_name())) << "the VM folder is still there";
    };
    rows.push_back(s);

    // vmharbor itself crashes: its handler writes the signal and a stack trace into the task log
    // and ends the process with 193, without a finish file, leaving the slot lock and the running
    // VM (which the client ends) to the next run.
    s = row("VmharborCrashes");
    s.actions = {"status+2:signal:SEGV"};
    s.exit_status = 193;
    s.outcome = "exited";
    s.finish_file = ABSENT;
    s.lock_file_left = true;
    s.leftover_processes = 1;
    s.log_has = {"SIGSEGV: segmentation violation", "Stack trace (", "Exiting..."};
    rows.push_back(s);

    s = row("ElapsedTimeAlreadyPastTheJobDuration");
    s.job = BASIC_JOB + "<job_duration>100</job_duration>\n";
    s.prepare = [](TaskRun& run) {
        run.write_slot_file("vbox_checkpoint.xml",
                            "<vbox_checkpoint>\n<elapsed_time>150</elapsed_time>\n<cpu_time>80</cpu_time>\n"
                            "</vbox_checkpoint>\n");
    };
    s.exit_status = 197;
    s.outcome = "exited";
    s.lock_file_left = true;  // main returns 197 on its own; the lock ends with the process
    s.finish_file = ABSENT;
    s.temporary_exit_file = ABSENT;
    s.commands_lack = {"createvm", "registervm", "startvm", "controlvm", "unregistervm", "snapshot"};
    rows.push_back(s);

    s = row("MissingJobFile");
    s.job.reset();
    s.exit_status = -108 & 0xff;
    s.finish_file = "-108\n";
    s.log_has = {"VBOX_JOB::parse(): can't open job file", "ERROR: Cannot parse job file: -108"};
    s.commands_lack = {"createvm", "startvm"};
    rows.push_back(s);

    // A shared-file name that leads out of "shared" ends the task before any VM is made.
    s = row("SharedFileNameWithASlash");
    s.job = BASIC_JOB + "<completion_trigger_file>out/done.txt</completion_trigger_file>\n";
    s.exit_status = -225 & 0xff;
    s.finish_file = "-225\n";
    s.log_has = {"ERROR: Job file names 'out/done.txt' as "};
    s.commands_lack = {"createvm", "startvm"};
    rows.push_back(s);

    // Numbers VirtualBox would refuse become the nearest it takes, each with a warning, and the
    // task runs: more CPUs than VirtualBox gives a guest, a host port beyond the last, a range
    // longer than the ports left, an interval of 1e400.
    s = row("NumbersVirtualBoxWouldRefuseAreBounded");
    s.job = BASIC_JOB +
            "<enable_network/>\n<minimum_checkpoint_interval>1e400</minimum_checkpoint_interval>\n"
            "<port_forward><host_port>70000</host_port><guest_port>22</guest_port></port_forward>\n"
            "<port_forward><host_port>65000</host_port><guest_port>65530</guest_port>"
            "<nports>2147483647</nports></port_forward>\n";
    s.guest = working_guest(2);
    s.settings.push_back("ncpus=48");
    s.finish_file = "0\n";
    s.log_has = {"WARNING: ncpus of 48 is out of range (1 to 32); 32 is used instead.",
                 "WARNING: host_port of 70000 is out of range (1 to 65535); 65535 is used instead.",
                 "WARNING: nports of 2147483647 is out of range (0 to 6); 6 is used instead.",
                 "WARNING: minimum_checkpoint_interval of inf is out of range",
                 "forwarding host port 65535 to guest port 22",
                 "forwarding host port 65005 to guest port 65535",
                 "VM Completion File Detected."};
    s.log_lacks = {"unexpected text", "forwarding host port 65006"};
    s.commands_have = {"--cpus 32", "startvm"};
    s.check = [](TaskRun& run) { EXPECT_EQ(run.count_commands("--natpf1"), 7); };
    rows.push_back(s);

    // What the guest leaves with its completion file in the same moment still reaches the
    // client: an upload file it wrote just before is offered, and its upload answered, before
    // the task finishes; the CPU time it burnt just before is measured once more and reported.
    s = row("LastUploadAndLastCpuTimeBeforeTheCompletionFile");
    s.job = BASIC_JOB + "<intermediate_upload_file>result.dat</intermediate_upload_file>\n";
    s.guest = guest_doing("burn 4\nwrite result.dat final results\nwrite done.txt 0\n");
    s.finish_file = "0\n";
    s.log_has = {"VM Completion File Detected.", "Reporting an intermediate file. (result.dat)",
                 "Intermediate file uploaded. (result.dat)"};
    s.client_log_has = {"event upload name=result.dat status=0"};
    s.check = [](TaskRun& run) {
        EXPECT_EQ(run.summary()["uploads"], "1");
        double cpu = 0;
        for (const std::string& status : run.client_records("status_reports")) {
            size_t at = status.find("<current_cpu_time>");
            if (at != std::string::npos) cpu = atof(status.c_str() + at + 18);
        }
        // The guest's burn alone took 4 s of the VM process's CPU time.
        EXPECT_GE(cpu, 3.9) << "the last CPU time reported";
    };
    rows.push_back(s);

    // A slot deeper than 256 bytes: the VM's files and folders are placed by its whole path.
    s = row("SlotPathLongerThan256Bytes");
    s.slot_path_length = 300;
    s.guest = working_guest(2);
    s.finish_file = "0\n";
    s.log_has = {"VM Completion File Detected."};
    s.log_lacks = {"ERROR: Cannot read the path of the slot directory"};
    s.check = [](TaskRun& run) {
        EXPECT_GE(run.slot_dir.size(), 300u);
        EXPECT_EQ(run.count_commands("--hostpath " + run.slot_dir + "/shared"), 1);
        EXPECT_GE(run.count_commands(run.slot_dir + "/vm_image.vdi"), 1);
    };
    rows.push_back(s);

    // A named pipe in its place is no job file, and is not waited on.
    s = row("JobFileIsANamedPipe");
    s.job.reset();
    s.prepare = [](TaskRun& run) { ASSERT_EQ(mkfifo((run.slot_dir + "/vbox_job.xml").c_str(), 0644), 0); };
    s.exit_status = -108 & 0xff;
    s.finish_file = "-108\n";
    s.log_has = {"VBOX_JOB::parse(): can't open job file vbox_job.xml", "ERROR: Cannot parse job file: -108"};
    s.commands_lack = {"createvm", "startvm"};
    s.timeout = 60;
    rows.push_back(s);

    s = row("MalformedJobFile");
    s.job.reset();
    s.prepare = [](TaskRun& run) {
        run.write_slot_file("vbox_job.xml", "<vbox_job>\n<os_name>Linux26</os_name>\n");
    };
    s.exit_status = -112 & 0xff;
    s.finish_file = "-112\n";
    s.log_has = {"ERROR: Cannot parse job file: -112"};
    s.commands_lack = {"createvm", "startvm"};
    rows.push_back(s);

    s = row("RegisterOnly");
    s.arguments = {"--register_only"};
    s.exit_status = -108 & 0xff;
    s.finish_file = "-108\n";
    s.commands_have = {"createvm", "unregistervm"};
    s.commands_lack = {"startvm"};
    s.log_has = {"Hypervisor System Log:"};
    s.check = [](TaskRun& run) { EXPECT_EQ(run.count_commands("createvm"), 1); };
    rows.push_back(s);

    // Each era of VirtualBox names the VT-x status its own way.
    const struct {
        const char* era;
        const char* version;  // empty: the stand-in's default, 6.1
        const char* status;
    } bios_rows[] = {
        {"4_3", "4.3.40r115126", "VERR_VMX_MSR_LOCKED_OR_DISABLED"},
        {"6_1", "", "VERR_VMX_MSR_VMX_DISABLED"},
        {"7_0", "7.0.10r158379", "VERR_VMX_MSR_ALL_VMX_DISABLED"},
    };
    for (const auto& bios : bios_rows) {
        s = refused_start(std::string("VirtualizationDisabledInTheBiosOn") + bios.era, bios.status);
        if (*bios.version) s.faults += std::string("* version ") + bios.version + "\n";
        s.exit_status = -148 & 0xff;
        s.finish_file = "-148\n";
        s.log_has = {"hardware acceleration feature has been disabled in the computer's BIOS",
                     "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED", bios.status};
        s.commands_have.push_back("unregistervm");
        rows.push_back(s);
    }

    s = refused_start("VirtualizationMissing", "VERR_VMX_NO_VMX");
    s.log_has = {"your processor does not support the required feature"};
    // The task ends with the failing start's own code: VirtualBox's 0x80004005, as an int.
    s.exit_status = static_cast<int>(0x80004005u) & 0xff;
    s.finish_file = std::to_string(static_cast<int>(0x80004005u)) + "\n";
    rows.push_back(s);

    return rows;
}
