// Rows about the media VirtualBox deletes or refuses: unregistervm --delete takes the hard disks
// of the machine's current state and of every snapshot, a snapshot's merge needs its disks
// readable, and registervm refuses a machine file whose disk's UUID is registered at another path.
// Only the task's own end deletes its files; VirtualBox's or another task's state never does.
#include "tests/scenarios/tests/scenario_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Scenario row(const std::string& name, const EMULATED& v) {
    Scenario scenario;
    scenario.name = name + "_" + v.name;
    scenario.job = BASIC_JOB;
    scenario.guest = working_guest(3);
    scenario.settings = basic_settings();
    scenario.faults = std::string("* version ") + v.version + "\n";
    scenario.outcome = "finished";
    scenario.finish_file = "0\n";
    return scenario;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void write_file(const std::string& path, const std::string& content) {
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    std::ofstream(path, std::ios::trunc) << content;
}

// A VM of another task (or an earlier one) in the same VirtualBox home: its machine folder in
// `folder`, the hard disks `disks` on one controller, and a snapshot that keeps them.
void register_other_vm(TaskRun& run, const std::string& name, const std::string& folder,
                       const std::vector<std::string>& disks) {
    ASSERT_EQ(run.vboxmanage("createvm --name " + name + " --basefolder '" + folder +
                             "' --ostype Linux26 --register"),
              0);
    ASSERT_EQ(run.vboxmanage("storagectl " + name +
                             " --name 'Hard Disk Controller' --add sata --controller IntelAHCI"),
              0);
    for (size_t port = 0; port < disks.size(); ++port) {
        ASSERT_EQ(
            run.vboxmanage("storageattach " + name + " --storagectl 'Hard Disk Controller' --port " +
                           std::to_string(port) + " --device 0 --type hdd --medium '" + disks[port] + "'"),
            0);
    }
    ASSERT_EQ(run.vboxmanage("snapshot " + name + " take zarvo_600"), 0);
}

// The commands that unregister a VM other than the task's own.
std::vector<std::string> other_unregistrations(const TaskRun& run) {
    std::vector<std::string> found;
    const std::string own = "unregistervm " + run.vm_name();
    for (const std::string& command : run.commands()) {
        if (command.compare(0, 13, "unregistervm ") == 0 && command.compare(0, own.size(), own) != 0)
            found.push_back(command);
    }
    return found;
}

const char EARLIER_VM[] = "zarvo_0123456789abcdef";
const char OTHER_VM[] = "zarvo_fedcba9876543210";

}  // namespace

std::vector<Scenario> media_scenarios() {
    std::vector<Scenario> rows;

    for (const EMULATED& v : {VBOX_61, VBOX_70, VBOX_71}) {
        // The finished task's snapshot cannot be merged at its end (the delete fails), so
        // unregistervm --delete takes the disk that snapshot keeps: the task's own image, as the
        // end deletes it anyway. Another task's VM in the same home, with its own copy of the
        // image and a snapshot of it, is left as it was.
        Scenario s = row("TheEndDeletesTheTasksOwnDisksOnly", v);
        s.job = BASIC_JOB + "<enable_vm_savestate_usage/>\n";
        s.guest = working_guest(8);
        s.settings.push_back("restarts=1");
        s.actions = {"4:quit"};
        s.faults += "snapshot:delete fail 0x80004005\n";
        s.prepare = [](TaskRun& run) {
            const std::string folder = run.home_dir + "/other-slot";
            write_file(folder + "/vm_image.vdi", run.slot_file("vm_image.vdi"));
            register_other_vm(run, OTHER_VM, folder, {folder + "/vm_image.vdi"});
        };
        s.log_has = {"Restore from previously saved snapshot.", "Deregistering VM. (zarvo_"};
        s.client_log_has = {"event restart run=2"};
        s.check = [](TaskRun& run) {
            const std::string vm = run.vm_name();
            EXPECT_GE(run.count_commands("snapshot " + vm + " delete"), 1) << "no merge was tried at the end";
            EXPECT_EQ(run.count_commands("unregistervm " + vm + " --delete"), 1);
            EXPECT_FALSE(run.slot_has("vm_image.vdi")) << "the finished task's disk is left";
            EXPECT_FALSE(run.slot_has(vm + "/" + vm + ".vbox")) << "the finished task's machine file is left";
            EXPECT_TRUE(other_unregistrations(run).empty());
            const std::string folder = run.home_dir + "/other-slot";
            EXPECT_EQ(run.vboxmanage(std::string("showvminfo ") + OTHER_VM), 0)
                << "the other task's VM is gone";
            EXPECT_EQ(run.vboxmanage(std::string("snapshot ") + OTHER_VM + " list"), 0);
            EXPECT_TRUE(file_exists(folder + "/vm_image.vdi")) << "the other task's disk was deleted";
            EXPECT_TRUE(file_exists(folder + "/" + OTHER_VM + "/" + OTHER_VM + ".vbox"));
        };
        rows.push_back(s);
    }

    // A VM of an earlier task still holds the slot's disk (or, with ISO contextualization, its
    // cache disk) and a base image outside the slot in a snapshot. The slot's file is the new
    // task's own, with a UUID of its own, so the earlier VM's merge cannot open it and its
    // snapshot stays: unregistered with --delete, it would delete the new task's file and the
    // base image. It is unregistered without, both stay, and the new task runs from its file.
    const struct {
        const char* name;
        const char* job;
        const char* disk;  // the slot's file the earlier VM holds
    } held[] = {{"DiskImage", "", "vm_image.vdi"},
                {"CacheDisk", "<enable_isocontextualization/>\n<enable_cache_disk/>\n", "vm_cache.vdi"}};
    for (const EMULATED& v : {VBOX_61, VBOX_70, VBOX_71}) {
        for (const auto& h : held) {
            Scenario s = row(std::string("EarlierVmsSnapshotKeepsTheNewTasks") + h.name, v);
            s.job = BASIC_JOB + h.job;
            const bool iso = *h.job != 0;
            if (iso) s.guest.clear();
            const std::string disk = h.disk, guest = working_guest(3);
            s.prepare = [disk, iso, guest](TaskRun& run) {
                if (iso) run.write_slot_file("vm_isocontext.iso", guest);
                const std::string fresh = iso ? "cache disk\n" : run.slot_file(disk);
                run.write_slot_file(disk, "#!sim-guest\nlog the earlier task's disk\n");
                const std::string base = run.home_dir + "/project/base_image.vdi";
                write_file(base, "base image\n");
                register_other_vm(run, EARLIER_VM, run.home_dir + "/earlier-slot",
                                  {run.slot_dir + "/" + disk, base});
                run.write_slot_file(disk, fresh + "#sim-uuid 0f0f0f0f-2222-4333-8444-555555555555\n");
            };
            s.log_has = {"Guest Log: working 3", "VM Completion File Detected."};
            s.check = [disk](TaskRun& run) {
                std::vector<std::string> earlier = other_unregistrations(run);
                ASSERT_EQ(earlier.size(), 1u) << "the earlier VM was not unregistered";
                EXPECT_EQ(earlier[0].find("--delete"), std::string::npos) << earlier[0];
                EXPECT_NE(run.vboxmanage(std::string("showvminfo ") + EARLIER_VM), 0);
                EXPECT_TRUE(file_exists(run.home_dir + "/project/base_image.vdi"))
                    << "the base image was deleted";
                EXPECT_GE(run.count_commands("storageattach " + run.vm_name()), 1);
                // The task's own end deletes its disk, as every finished task's.
                EXPECT_FALSE(run.slot_has(disk));
            };
            rows.push_back(s);
        }
    }

    // Between two runs VirtualBox forgets the task's VM and its disk, and a copy of that disk
    // (another slot's, with the same UUID) is registered meanwhile: VirtualBox refuses the
    // machine file. That is the host's state, not the task's fault: the run exits to be retried
    // later with every file kept, and once the copy is gone the machine file registers and the
    // task runs to its end.
    for (const EMULATED& v : {VBOX_61, VBOX_70, VBOX_71}) {
        Scenario s = row("RegistrationRefusedWhileACopyOfTheDiskIsRegistered", v);
        s.guest = working_guest(6);
        s.settings.insert(s.settings.end(), {"restarts=2", "restart_max_delay=3"});
        s.actions = {"4:quit"};
        s.prepare = [](TaskRun& run) {
            run.when("zarvo_client_log.txt", "event restart run=2", [](TaskRun& r) {
                // The session of the VM just powered off lets go after a moment (half a second).
                int status = 1;
                for (int i = 0; i < 30 && status != 0; ++i) {
                    status = r.vboxmanage("unregistervm " + r.vm_name());
                    if (status != 0) usleep(100000);
                }
                ASSERT_EQ(status, 0);
                ASSERT_EQ(r.vboxmanage("closemedium disk '" + r.slot_dir + "/vm_image.vdi'"), 0);
                const std::string copy = r.home_dir + "/other-slot/vm_image.vdi";
                write_file(copy, r.slot_file("vm_image.vdi"));
                ASSERT_EQ(r.vboxmanage("showhdinfo '" + copy + "'"), 0);
            });
            run.when("zarvo_client_log.txt", "event restart run=3", [](TaskRun& r) {
                ASSERT_EQ(r.vboxmanage("closemedium disk '" + r.home_dir + "/other-slot/vm_image.vdi'"), 0);
            });
        };
        s.log_has = {
            "NOTE: VirtualBox refused to register the VM (-2147024809): a hard disk of its machine "
            "file has the UUID of the hard disk '",
            "VM Completion File Detected."};
        s.client_log_has = {"event restart run=3"};
        s.check = [](TaskRun& run) {
            EXPECT_EQ(run.summary()["runs"], "3");
            EXPECT_EQ(count_of(run.log(), "Register VM. ("), 2);
            EXPECT_EQ(count_of(run.log(), "Deregistering VM."), 1) << "torn down before its end";
            EXPECT_EQ(run.count_commands("createvm"), 1);
            EXPECT_TRUE(file_exists(run.home_dir + "/other-slot/vm_image.vdi")) << "the copy was deleted";
        };
        rows.push_back(s);
    }

    return rows;
}
