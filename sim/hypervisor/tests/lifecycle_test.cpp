// One VM through its whole life, driven only through the stand-in, checking states, files and
// the VM process at every step.
#include <future>

#include "sim_fixture.h"

namespace simtest {
namespace {

class Lifecycle : public SimTest {
protected:
    std::vector<long> progress() const {
        std::vector<long> values;
        std::stringstream ss(read_file(slot + "/shared/progress.txt"));
        long v;
        while (ss >> v) values.push_back(v);
        return values;
    }
    long last_progress() const {
        auto v = progress();
        return v.empty() ? 0 : v.back();
    }
    // The first value the guest writes after now.
    long next_progress_after(size_t count) const {
        long value = -1;
        eventually([&] {
            auto v = progress();
            if (v.size() <= count) return false;
            value = v[count];
            return true;
        });
        return value;
    }
};

TEST_F(Lifecycle, CreateRunSnapshotSaveRestoreAndRemove) {
    const std::string vm = "life";
    create_configured_vm(vm,
                         "set n 0\n"
                         "label loop\n"
                         "add n 1\n"
                         "progress progress.txt $n\n"
                         "sleep 0.02\n"
                         "jumplt n 100000000 loop\n");
    ASSERT_EQ(
        sh("bandwidthctl " + q(vm) + " add " + q(vm + "_net") + " --type network --limit 1024G ").status, 0);
    ASSERT_EQ(sh("modifyvm " + q(vm) + " --natpf1 \",tcp,127.0.0.1,5000,,80\" ").status, 0);
    EXPECT_TRUE(exists(slot + "/life/life.vbox"));
    EXPECT_EQ(vm_state(vm), "poweroff");

    // startvm through popen returns although the VM process keeps running.
    auto start = std::async(std::launch::async, [&] { return sh("startvm " + q(vm) + " --type headless"); });
    if (start.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        kill_vm_processes();  // closes the pipe the VM process held
        FAIL() << "startvm did not return: the VM process keeps the caller's pipe open";
    }
    Result started = start.get();
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("VM \"life\" has been successfully started."), std::string::npos);
    EXPECT_EQ(vm_state(vm), "running");
    int pid = vm_pid(vm);
    ASSERT_GT(pid, 0);
    EXPECT_NE(process_state(pid), 0);
    EXPECT_NE(getsid(pid), getsid(0)) << "the VM process has a session of its own";
    std::vector<std::string> fds;
    for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(std::filesystem::read_symlink(e.path()).string());
    EXPECT_EQ(fds, std::vector<std::string>({"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_TRUE(eventually([&] { return last_progress() >= 3; }));

    // Pause stops the process; resume lets the guest go on.
    ASSERT_EQ(sh("controlvm " + q(vm) + " pause").status, 0);
    EXPECT_EQ(vm_state(vm), "paused");
    EXPECT_EQ(process_state(pid), 'T');
    long at_pause = last_progress();
    usleep(200000);
    EXPECT_EQ(last_progress(), at_pause);

    // A snapshot while paused (as a checkpoint is taken) records the guest's position.
    Result snap = sh("snapshot " + q(vm) + " take zarvo_10");
    ASSERT_EQ(snap.status, 0) << snap.output;
    EXPECT_NE(snap.output.find("Snapshot taken. UUID: "), std::string::npos);
    ASSERT_EQ(sh("controlvm " + q(vm) + " resume").status, 0);
    EXPECT_EQ(vm_state(vm), "running");
    EXPECT_TRUE(eventually([&] { return last_progress() > at_pause + 3; }));
    Result list = sh("snapshot " + q(vm) + " list ");
    EXPECT_NE(list.output.find("   Name: zarvo_10 (UUID: "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(") *\n"), std::string::npos) << list.output;

    // Save: the process ends, a state file is left, and the next start resumes where it stood.
    ASSERT_EQ(sh("controlvm " + q(vm) + " savestate").status, 0);
    EXPECT_EQ(vm_state(vm), "saved");
    EXPECT_EQ(process_state(pid), 0);
    std::string info = sh("showvminfo " + q(vm) + " --machinereadable ").output;
    EXPECT_TRUE(exists(value_of(info, "VMStateFile"))) << info;
    long at_save = last_progress();
    size_t count = progress().size();
    ASSERT_EQ(sh("startvm " + q(vm) + " --type headless").status, 0);
    int pid2 = vm_pid(vm);
    EXPECT_NE(pid2, pid);
    long resumed = next_progress_after(count);
    EXPECT_TRUE(resumed == at_save || resumed == at_save + 1) << resumed << " after " << at_save;
    EXPECT_FALSE(exists(value_of(info, "VMStateFile")));

    // Power off, then restore the snapshot: the guest continues from the snapshot's position.
    ASSERT_EQ(sh("controlvm " + q(vm) + " poweroff").status, 0);
    EXPECT_EQ(vm_state(vm), "poweroff");
    EXPECT_EQ(process_state(pid2), 0);
    Result restore = sh("snapshot " + q(vm) + " restorecurrent ");
    ASSERT_EQ(restore.status, 0) << restore.output;
    EXPECT_NE(restore.output.find("Restoring snapshot 'zarvo_10'"), std::string::npos);
    EXPECT_EQ(vm_state(vm), "saved");
    count = progress().size();
    ASSERT_EQ(sh("startvm " + q(vm) + " --type headless").status, 0);
    long from_snapshot = next_progress_after(count);
    EXPECT_TRUE(from_snapshot == at_pause || from_snapshot == at_pause + 1)
        << from_snapshot << " vs " << at_pause;
    ASSERT_EQ(sh("controlvm " + q(vm) + " poweroff").status, 0);
    EXPECT_TRUE(vm_processes().empty());

    // Remove everything as vmharbor does at the end of a task.
    std::string uuid = list.output.substr(list.output.find("(UUID: ") + 7, 36);
    ASSERT_EQ(sh("snapshot " + q(vm) + " delete " + q(uuid) + " ").status, 0);
    EXPECT_NE(sh("snapshot " + q(vm) + " list ").output.find("does not have any snapshots"),
              std::string::npos);
    ASSERT_EQ(sh("bandwidthctl " + q(vm) + " remove " + q(vm + "_net") + " ").status, 0);
    ASSERT_EQ(sh("storagectl " + q(vm) + " --name \"Hard Disk Controller\" --remove ").status, 0);
    ASSERT_EQ(sh("unregistervm " + q(vm) + " --delete ").status, 0);
    EXPECT_FALSE(exists(slot + "/life"));
    EXPECT_TRUE(exists(slot + "/disk.vdi")) << "a detached disk survives unregistervm --delete";
    Result gone = sh("showvminfo " + q(vm) + " --machinereadable ");
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.output.find("VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)"), std::string::npos) << gone.output;
    ASSERT_EQ(sh("closemedium disk " + q(slot + "/disk.vdi") + " --delete ").status, 0);
    EXPECT_FALSE(exists(slot + "/disk.vdi"));
    EXPECT_FALSE(exists(home + "/sim-syntax-errors.log")) << read_file(home + "/sim-syntax-errors.log");
    EXPECT_NE(read_file(home + "/VBoxSVC.log").find("Unregistered machine 'life'"), std::string::npos);
}

TEST_F(Lifecycle, GuruMeditationHoldsTheSessionUntilPoweredOff) {
    create_configured_vm("vm", "log going\nguru\nlog never\n");
    ASSERT_EQ(sh("startvm \"vm\" --type headless").status, 0);
    int pid = vm_pid("vm");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return vm_state("vm") == "gurumeditation"; })) << vm_state("vm");
    std::string log = log_of("vm");
    EXPECT_NE(log.find("Guru Meditation"), std::string::npos) << log;
    EXPECT_NE(log.find("Console: Machine state changed to 'Stuck'"), std::string::npos) << log;
    EXPECT_EQ(log.find("never"), std::string::npos) << "the guest went on after its guru meditation";
    EXPECT_NE(sh("showvminfo \"vm\"").output.find("guru meditation (since "), std::string::npos);
    EXPECT_NE(sh("list runningvms").output.find("\"vm\""), std::string::npos);

    // The VM process lives on and holds the session: what needs the machine's lock meets it, and
    // the console refuses everything but a power-off. Nothing notices a death that did not happen.
    const struct {
        const char* command;
        const char* error;
    } refused[] = {
        {"modifyvm \"vm\" --memory 128", "(0x80bb0007)"},
        {"storagectl \"vm\" --name \"Hard Disk Controller\" --remove", "(0x80bb0007)"},
        {"unregistervm \"vm\" --delete", "(0x80bb0007)"},
        {"startvm \"vm\" --type headless", "(0x80bb0007)"},
        {"controlvm \"vm\" pause", "Invalid machine state: GuruMeditation"},
        {"controlvm \"vm\" resume", "(machine state: GuruMeditation)"},
        {"controlvm \"vm\" savestate", "(machine state: GuruMeditation)"},
        {"snapshot \"vm\" take zarvo_5", "Invalid machine state: GuruMeditation"},
    };
    for (auto& r : refused) {
        Result result = sh(r.command);
        EXPECT_EQ(result.status, 1) << r.command;
        EXPECT_NE(result.output.find(r.error), std::string::npos) << r.command << ": " << result.output;
    }
    EXPECT_EQ(vm_state("vm"), "gurumeditation");
    EXPECT_EQ(vm_processes(), std::vector<int>{pid});

    Result off = sh("controlvm \"vm\" poweroff");
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(vm_state("vm"), "poweroff");
    EXPECT_TRUE(vm_processes().empty());
    EXPECT_NE(log_of("vm").find("from 'GURU_MEDITATION' to 'POWERING_OFF'"), std::string::npos);
    EXPECT_EQ(sh("unregistervm \"vm\" --delete").status, 0);
}

TEST_F(Lifecycle, UnregisterDeleteTakesAttachedHardDisksAlong) {
    create_configured_vm("vm", "sleep 100\n");
    ASSERT_EQ(sh("unregistervm \"vm\" --delete ").status, 0);
    EXPECT_FALSE(exists(slot + "/disk.vdi"));
    EXPECT_FALSE(exists(slot + "/vm"));
}

TEST_F(Lifecycle, RegistervmRestoresTheConfigurationFromTheMachineFile) {
    create_configured_vm("vm", "sleep 100\n", true);
    ASSERT_EQ(sh("modifyvm \"vm\" --description \"kept\" ").status, 0);
    std::string before = sh("showvminfo \"vm\" --machinereadable ").output;
    ASSERT_EQ(sh("unregistervm \"vm\" ").status, 0);
    EXPECT_EQ(sh("showvminfo \"vm\" --machinereadable ").status, 1);
    EXPECT_TRUE(exists(slot + "/vm/vm.vbox"));
    Result reg = sh("registervm " + q(slot + "/vm/vm.vbox") + " ");
    ASSERT_EQ(reg.status, 0) << reg.output;
    std::string after = sh("showvminfo \"vm\" --machinereadable ").output;
    for (const char* key : {"UUID", "memory", "description", "boot1", "nic1", "Hard Disk Controller-0-0",
                            "Floppy Controller-0-0", "SharedFolderPathMachineMapping1"})
        EXPECT_EQ(value_of(after, key), value_of(before, key)) << key;
    EXPECT_EQ(value_of(after, "description"), "kept");
    Result again = sh("registervm " + q(slot + "/vm/vm.vbox") + " ");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("(0x80bb000c)"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace simtest
