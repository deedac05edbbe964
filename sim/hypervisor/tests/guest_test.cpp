// The scripted guest: what it does in the shared folder, the floppy image, VBox.log and the
// network counters, and how the machine state follows its end.
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_fixture.h"

namespace simtest {
namespace {

class Guest : public SimTest {
protected:
    void start(const std::string& vm) {
        Result r = sh("startvm " + q(vm) + " --type headless");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    bool log_has(const std::string& vm, const std::string& text, double seconds = 5) const {
        return eventually([&] { return log_of(vm).find(text) != std::string::npos; }, seconds);
    }
};

TEST_F(Guest, WorksInTheSharedFolderAndWaitsForFiles) {
    create_configured_vm("vm",
                         "set x 5\n"
                         "write a.txt hello $x and $$x\n"
                         "append a.txt more\n"
                         "waitfile go\n"
                         "remove a.txt\n"
                         "write done.txt ok\n"
                         "poweroff\n");
    start("vm");
    std::string a = slot + "/shared/a.txt";
    EXPECT_TRUE(eventually([&] { return read_file(a) == "hello 5 and $x\nmore\n"; })) << read_file(a);
    usleep(200000);
    EXPECT_FALSE(exists(slot + "/shared/done.txt")) << "the guest waits for the file";
    write_file(slot + "/shared/go", "");
    EXPECT_TRUE(eventually([&] { return exists(slot + "/shared/done.txt"); }));
    EXPECT_FALSE(exists(a));
    // A guest that powers off leaves the machine powered off and no process behind.
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "poweroff"; }));
    EXPECT_TRUE(vm_processes().empty());
    EXPECT_NE(log_of("vm").find("Console: Machine state changed to 'PoweredOff'"), std::string::npos);
}

TEST_F(Guest, WritesNeverFollowALinkLeftInTheSharedFolder) {
    // Links a test left where the guest writes: its temporary name and an appended file.
    std::string outside = slot + "/outside.txt";
    write_file(outside, "untouched\n");
    mkdir((slot + "/shared").c_str(), 0755);  // there already, or made here
    ASSERT_EQ(0, symlink(outside.c_str(), (slot + "/shared/done.txt.tmp").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (slot + "/shared/log.txt").c_str()));
    create_configured_vm("vm", "append log.txt more\nwrite done.txt 0\npoweroff\n");
    start("vm");
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "poweroff"; }));
    EXPECT_EQ("0\n", read_file(slot + "/shared/done.txt"));
    EXPECT_EQ("untouched\n", read_file(outside));
}

// A FIFO where the guest appends (with or without a reader at its other end) is no file the
// guest can write: the statement fails, is logged, and the guest goes on, as a guest whose
// write fails does. Neither the wait for a reader nor SIGPIPE ends the VM.
TEST_F(Guest, AWriteThatMeetsAFifoFailsAndTheGuestGoesOn) {
    mkdir((slot + "/shared").c_str(), 0755);
    ASSERT_EQ(0, mkfifo((slot + "/shared/log.txt").c_str(), 0644));
    ASSERT_EQ(0, mkfifo((slot + "/shared/fraction_done").c_str(), 0644));
    int reader = open((slot + "/shared/fraction_done").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    create_configured_vm("vm",
                         "append log.txt more\nprogress fraction_done 0.5\nwrite done.txt 0\npoweroff\n");
    start("vm");
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "poweroff"; })) << vm_state("vm");
    close(reader);
    EXPECT_EQ("0\n", read_file(slot + "/shared/done.txt"));
    EXPECT_TRUE(log_has("vm", "sim-guest: cannot write " + slot + "/shared/log.txt"));
    EXPECT_TRUE(log_has("vm", "sim-guest: cannot write " + slot + "/shared/fraction_done"));
}

// FNV-1a, 64 bits: the digest the guest logs for what it read.
std::string fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    char buf[17];
    snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

TEST_F(Guest, ReadsTheHostAreaOfTheFloppyAndAnswers) {
    create_configured_vm("vm", "waitfloppy got.txt\nfloppysend reply from guest\nfloppy\nsleep 100\n", true);
    start("vm");
    usleep(100000);
    // The host's side of the channel: message in the first area, then its flag.
    std::string image = read_file(slot + "/floppy.img");
    std::string msg = "ZARVO_USERNAME=alice\nZARVO_HOSTID=7";
    image.replace(0, msg.size(), msg);
    image[28670] = 1;
    write_file(slot + "/floppy.img", image);
    // The message is the client's init data: the log shows its size and digest, never its text.
    EXPECT_TRUE(log_has("vm", "VMMDev: Guest Log: floppy: 2 lines, digest " + fnv1a(msg) + "\n"))
        << log_of("vm");
    EXPECT_EQ(read_file(slot + "/shared/got.txt"), msg);
    std::string line = "VMMDev: Guest Log: floppy: 2 lines, digest " + fnv1a(msg) + "\n";
    EXPECT_TRUE(eventually([&] {
        std::string log = log_of("vm");
        size_t first = log.find(line);
        return first != std::string::npos && log.find(line, first + 1) != std::string::npos;
    })) << "the second read finds the same message\n"
        << log_of("vm");
    EXPECT_EQ(log_of("vm").find("alice"), std::string::npos) << log_of("vm");
    EXPECT_TRUE(eventually([&] { return read_file(slot + "/floppy.img")[28671] == 1; }));
    image = read_file(slot + "/floppy.img");
    EXPECT_EQ(image[28670], 0) << "the guest acknowledges the host's message";
    EXPECT_EQ(std::string(image.c_str() + 14335), "reply from guest");
}

TEST_F(Guest, LogLinesCarryTheVersionsPrefixAndRisingTimeStamps) {
    struct Row {
        const char* version;  // fault-file version, "" for the default
        const char* line;
    } rows[] = {{"", "VMMDev: Guest Log: one"}, {"4.3.12r93733", " Guest Log: one"}};
    for (auto& row : rows) {
        SCOPED_TRACE(row.version);
        std::string vm = std::string("vm") + (row.version[0] ? "old" : "new");
        set_faults(row.version[0] ? std::string("* version ") + row.version + "\n" : "");
        create_configured_vm(vm, "log one\nlog two\nlog three\nvmlog EXIT_OUT_OF_MEMORY\nsleep 100\n");
        start(vm);
        ASSERT_TRUE(log_has(vm, "EXIT_OUT_OF_MEMORY"));
        std::string log = log_of(vm);
        EXPECT_NE(log.find(row.line), std::string::npos) << log;
        if (row.version[0]) {
            EXPECT_EQ(log.find("VMMDev: Guest Log"), std::string::npos);
        }
        // Readers relay a guest line only when its time stamp is later than the last one.
        std::stringstream ss(log);
        std::string line, last;
        while (std::getline(ss, line)) {
            ASSERT_GE(line.size(), 16u);
            std::string stamp = line.substr(0, 15);
            EXPECT_GT(stamp, last) << line;
            last = stamp;
        }
        ASSERT_EQ(sh("controlvm " + q(vm) + " poweroff").status, 0);
        ASSERT_EQ(sh("storagectl " + q(vm) + " --name \"Hard Disk Controller\" --remove ").status, 0);
        ASSERT_EQ(sh("closemedium disk " + q(slot + "/disk.vdi")).status, 0);
    }
}

TEST_F(Guest, NetworkCountersAddUpInTheStatistics) {
    create_configured_vm("vm", "net rx 1500\nnet tx 700\nnet rx 500\nlog counted\nsleep 100\n");
    Result stopped = sh("debugvm \"vm\" statistics --pattern \"/Devices/*/ReceiveBytes\" ");
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.output.find("VBoxManage: error: Machine 'vm' is not currently running."),
              std::string::npos);
    start("vm");
    ASSERT_TRUE(log_has("vm", "Guest Log: counted"));
    Result rx = sh("debugvm \"vm\" statistics --pattern \"/Devices/*/ReceiveBytes\" ");
    ASSERT_EQ(rx.status, 0) << rx.output;
    EXPECT_EQ(
        rx.output,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n"
        "<Counter c=\"2000\" unit=\"bytes\" name=\"/Devices/e1000#0/ReceiveBytes\"/>\n</Statistics>\n\n");
    Result tx = sh("debugvm \"vm\" statistics --pattern \"/Devices/*/TransmitBytes\" ");
    EXPECT_NE(tx.output.find("<Counter c=\"700\" unit=\"bytes\" name=\"/Devices/e1000#0/TransmitBytes\"/>"),
              std::string::npos);
    Result twice = sh("debugvm \"vm\" statistics --pattern a --pattern b");
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.output.find("Multiple --pattern options are not permitted"), std::string::npos);
}

TEST_F(Guest, BurntCpuIsTheVmProcesssOwn) {
    create_configured_vm("vm", "burn 0.6\nlog burnt\nsleep 100\n");
    start("vm");
    int pid = vm_pid("vm");
    ASSERT_TRUE(log_has("vm", "Guest Log: burnt"));
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream ss(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::vector<std::string> f;
    while (ss >> field) f.push_back(field);
    double seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_GE(seconds, 0.5);
}

TEST_F(Guest, TheExecutionCapStretchesBurntCpuOverMoreTime) {
    create_configured_vm("vm", "burn 0.3\nlog burnt\nsleep 100\n");
    ASSERT_EQ(sh("modifyvm \"vm\" --cpuexecutioncap 25 ").status, 0);
    auto begin = std::chrono::steady_clock::now();
    start("vm");
    ASSERT_TRUE(log_has("vm", "Guest Log: burnt", 10));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // 0.3 s of CPU at a quarter of a CPU needs about 1.2 s; the sleeps make that a lower bound.
    EXPECT_GE(seconds, 0.8);
    EXPECT_EQ(sh("controlvm \"vm\" cpuexecutioncap 100 ").status, 0);
    EXPECT_EQ(read_file(home + "/sim-vm-" + value_of(sh("showvminfo vm --machinereadable").output, "UUID") +
                        ".cap"),
              "100\n");
}

TEST_F(Guest, ACrashOrAKillLeavesTheMachineAbortedAndStartable) {
    create_configured_vm("vm", "log up\ncrash\n");
    start("vm");
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "aborted"; }));
    EXPECT_TRUE(vm_processes().empty());

    ASSERT_EQ(sh("modifyvm \"vm\" --memory 128 ").status, 0) << "an aborted machine can be changed";
    write_file(slot + "/disk.vdi", "#!sim-guest\nsleep 100\n");
    start("vm");
    int pid = vm_pid("vm");
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return vm_state("vm") == "aborted"; }));
    EXPECT_NE(read_file(home + "/VBoxSVC.log").find("ended unexpectedly"), std::string::npos);
    Result c = sh("controlvm \"vm\" poweroff");
    EXPECT_NE(c.output.find("is not currently running"), std::string::npos) << c.output;
    start("vm");
    EXPECT_EQ(vm_state("vm"), "running");
}

TEST_F(Guest, AVmProcessEndsWhenItsHomeIsRemoved) {
    create_configured_vm("vm", "sleep 100\n");
    start("vm");
    int pid = vm_pid("vm");
    ASSERT_NE(process_state(pid), 0);
    std::filesystem::remove_all(home);
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 0; }, 5));
}

TEST_F(Guest, ADiskWithoutAScriptGivesAnIdleGuest) {
    create_configured_vm("vm", "");
    write_file(slot + "/disk.vdi", std::string(4096, '\0'));
    start("vm");
    // As a guest log line, which vmharbor relays to the task's log.
    EXPECT_TRUE(
        log_has("vm", "VMMDev: Guest Log: sim-guest: no boot medium starts with the line #!sim-guest"));
    usleep(100000);
    EXPECT_EQ(vm_state("vm"), "running");
}

}  // namespace
}  // namespace simtest
