// VirtualBox's logs as the controller reads them: slot copies, tails cut to
// whole lines, the failure report on stderr, the guest-log relay and the
// checks that classify a failure. Each test has its own slot directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "log_slot_fixture.h"
#include "platform/errors.h"
#include "snapshot_scripted_vboxmanage.h"
#include "test_files.h"
#include "vm/vbox_vm.h"
#include "vm/vm_logs.h"

namespace {

// Numbered VirtualBox-style lines until the text is exactly `size` bytes.
std::string log_of_size(size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        char line[64];
        snprintf(line, sizeof(line), "00:00:%02d.%06d line %05d of the VM log\n", n % 60, n, n);
        text += line;
    }
    text.resize(size);
    text[size - 1] = '\n';
    return text;
}

using VmLogsTest = LogSlotTest;

TEST_F(VmLogsTest, TailsStartAtWholeLines) {
    struct {
        size_t log_size;
        bool first_line_dropped;
    } cases[] = {
        {20000, true},  // the cut falls inside a line
        {8100, true},   // 8100 >= 8192 - 115: dropped although complete
        {8077, true},   // exactly at the limit
        {8076, false}, {5000, false},
    };
    for (const auto& c : cases) {
        const std::string log = log_of_size(c.log_size);
        write_file(vm_log(), log);
        std::string text = "stale";
        EXPECT_EQ(vm.read_vm_log(text, true, 8192), 0);
        std::string expected = log.size() > 8192 ? log.substr(log.size() - 8192) : log;
        if (c.first_line_dropped) expected.erase(0, expected.find('\n') + 1);
        EXPECT_EQ(text, expected) << c.log_size;
        EXPECT_LE(text.size(), 8192u);
        EXPECT_EQ(read_whole(slot_path("VBox.log")), log) << "slot copy of a " << c.log_size << "-byte log";
    }
    std::string whole;
    EXPECT_EQ(vm.read_vm_log(whole, false, 8192), 0);
    EXPECT_EQ(whole, log_of_size(5000));
}

TEST_F(VmLogsTest, TailWithoutLineFeedIsKept) {
    std::string one_line(9000, 'x');
    write_file(vm_log(), one_line);
    std::string text;
    vm.read_vm_log(text, true, 8192);
    EXPECT_EQ(text, std::string(8192, 'x'));
}

TEST_F(VmLogsTest, MissingFiles) {
    std::string text = "unchanged";
    EXPECT_EQ(vm.read_vm_log(text, true, 8192), 0);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(vm.read_service_log(text, true, 8192), 0);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(vm.read_trace_log(text, true, 8192), E_NOT_FOUND);
    EXPECT_EQ(text, "unchanged");

    write_file(slot_path("vbox_trace.txt"), "trace\n");
    EXPECT_EQ(vm.read_trace_log(text, false, 0), 0);
    EXPECT_EQ(text, "trace\n");

    // A slot copy left by an earlier process is read when the source is gone.
    write_file(slot_path("VBox.log"), "old copy\n");
    EXPECT_EQ(vm.read_vm_log(text, false, 0), 0);
    EXPECT_EQ(text, "old copy\n");
}

TEST_F(VmLogsTest, ServiceLogIsCopiedFromTheVirtualBoxHome) {
    const std::string service_log = vm.hypervisor_home_dir + "/VBoxSVC.log";
    write_file(service_log, "00:00:38.362402 SQW01    started\n");
    std::string text;
    EXPECT_EQ(vm.read_service_log(text, true, 8192), 0);
    EXPECT_EQ(text, "00:00:38.362402 SQW01    started\n");
    write_file(service_log, "00:00:39.000000 SQW01    more\n", true);
    EXPECT_EQ(vm.read_service_log(text, false, 0), 0);
    EXPECT_EQ(read_whole(slot_path("VBoxSVC.log")), read_whole(service_log));
}

// The slot copy follows the source through growth, truncation and replacement.
TEST_F(VmLogsTest, SlotCopyStaysByteIdentical) {
    const std::string copy = slot_path("VBox.log");
    std::string text;
    struct {
        const char* step;
        void (*change)(const std::string& source);
    } steps[] = {
        {"created", [](const std::string& s) { write_file(s, log_of_size(3000)); }},
        {"grown", [](const std::string& s) { write_file(s, "00:00:10.000000 more\n", true); }},
        {"unchanged", [](const std::string&) {}},
        {"grown a lot", [](const std::string& s) { write_file(s, log_of_size(200000), true); }},
        {"truncated", [](const std::string& s) { write_file(s, "00:00:00.000001 restarted\n"); }},
        {"emptied", [](const std::string& s) { write_file(s, ""); }},
        {"regrown", [](const std::string& s) { write_file(s, log_of_size(500)); }},
        {"replaced by a longer file",
         [](const std::string& s) {
             std::string next = s + ".new";
             write_file(next, std::string(700, 'r') + "\n");
             rename(next.c_str(), s.c_str());
         }},
        {"rewritten in place, longer",
         [](const std::string& s) {
             std::fstream f(s, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(0);
             f << std::string(900, 'w') << "\n";
         }},
        {"rotated",
         [](const std::string& s) {
             rename(s.c_str(), (s + ".1").c_str());
             write_file(s, log_of_size(1200));
         }},
    };
    for (const auto& step : steps) {
        step.change(vm_log());
        vm.read_vm_log(text, true, 8192);
        EXPECT_EQ(read_whole(copy), read_whole(vm_log())) << "after the source was " << step.step;
    }
}

TEST_F(VmLogsTest, MirrorAppendsOnlyNewBytes) {
    const std::string src = vm_log();
    const std::string dst = slot_path("mirror.log");
    write_file(src, log_of_size(10000));
    ASSERT_EQ(mirror_log_file(src, dst), 0);
    struct stat before;
    ASSERT_EQ(stat(dst.c_str(), &before), 0);

    // Mark the copy's first byte: an appending mirror leaves it, a whole copy would not.
    {
        std::fstream f(dst, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0);
        f.put('#');
    }
    write_file(src, "00:01:00.000000 appended\n", true);
    ASSERT_EQ(mirror_log_file(src, dst), 0);
    std::string copied = read_whole(dst);
    EXPECT_EQ(copied[0], '#');
    EXPECT_EQ(copied.substr(1), read_whole(src).substr(1));
    struct stat after;
    ASSERT_EQ(stat(dst.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    EXPECT_EQ(mirror_log_file(slot_path("no-such.log"), dst), E_NOT_FOUND);
}

TEST_F(VmLogsTest, HypervisorLogReport) {
    write_file(vm.hypervisor_home_dir + "/VBoxSVC.log", "svc line\n");
    write_file(vm_log(), "vm line\n");
    write_file(slot_path("vbox_trace.txt"), "trace line\n");

    // A VM process that is our child and ended with status 3.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(3);
    // Let it end without reaping it: the report reaps it.
    for (int i = 0; i < 200; ++i) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) break;
        usleep(10000);
    }
    vm.vm_process_id = child;
    {
        StderrCapture capture;
        vm.report_hypervisor_logs(true);
        EXPECT_EQ(capture.text(),
                  "\n    Hypervisor System Log:\n\nsvc line\n\n    VM Execution Log:\n\nvm line\n\n"
                  "    VM Trace Log:\n\ntrace line\n"
                  "\n    VM Exit Code: 768 (0x300)\n\n");
    }
    // The status has been reaped: nothing more to report, and no logs asked for.
    {
        StderrCapture capture;
        vm.report_hypervisor_logs(false);
        EXPECT_EQ(capture.text(), "");
    }
}

TEST_F(VmLogsTest, HypervisorLogReportWithNothingToRead) {
    StderrCapture capture;
    vm.report_hypervisor_logs(true);
    EXPECT_EQ(capture.text(),
              "\n    Hypervisor System Log:\n\n\n    VM Execution Log:\n\n\n    VM Trace Log:\n\n");
}

TEST_F(VmLogsTest, GuestLogLinesAreRelayedOncePerTimeStamp) {
    vm.vm_process_id = 8384;
    write_file(vm_log(),
               "00:00:01.330246 Log opened 2017-04-03T21:12:55.815505200Z\n"
               "00:00:01.440870 Process ID: 8384\n"
               "00:00:05.100000 VMMDev: Guest Log: BIOS: Boot : bseqnr=1\n"
               "00:00:05.099999 Guest Log: out of order\n"
               "00:00:05.100000 Guest Log: same stamp\n"
               "00:00:14.521032 VMMDev: Guest Log: 06:10:33.089339 main     ready\n"
               "Guest Log: no time stamp\n"
               "00:00:15.000000 Guest Log: unterminated last line");
    {
        StderrCapture capture;
        vm.report_guest_log();
        std::string out = capture.text();
        EXPECT_NE(out.find("): Guest Log: BIOS: Boot : bseqnr=1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("): Guest Log: 06:10:33.089339 main     ready\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("out of order"), std::string::npos) << out;
        EXPECT_EQ(out.find("same stamp"), std::string::npos) << out;
        EXPECT_EQ(out.find("no time stamp"), std::string::npos) << out;
        EXPECT_EQ(out.find("unterminated"), std::string::npos) << out;
        EXPECT_EQ(out.find("Process ID"), std::string::npos) << out;
        // BIOS line first: lines go out in file order.
        EXPECT_LT(out.find("BIOS"), out.find("ready"));
    }
    EXPECT_EQ(vm.last_guest_log_time[0], 0);
    EXPECT_EQ(vm.last_guest_log_time[1], 0);
    EXPECT_EQ(vm.last_guest_log_time[2], 14);
    EXPECT_EQ(vm.last_guest_log_time[3], 521032);

    // The next poll relays only what is newer.
    write_file(vm_log(), "\n00:00:15.000001 Guest Log: next\n", true);
    {
        StderrCapture capture;
        vm.report_guest_log();
        std::string out = capture.text();
        EXPECT_EQ(out.find("ready"), std::string::npos) << out;
        EXPECT_NE(out.find("): Guest Log: unterminated last line\n"), std::string::npos) << out;
        EXPECT_NE(out.find("): Guest Log: next\n"), std::string::npos) << out;
    }
}

// A restarted task: the last VM process's log is still there until the new VM starts and
// writes its own, whose time stamps begin again near 0.
TEST_F(VmLogsTest, GuestLinesComeOnlyFromTheLogOfTheVmProcessStartedAndEachOnce) {
    write_file(vm_log(),
               "00:00:01.440870 Process ID: 8384\n"
               "00:00:05.000000 Guest Log: old line\n"
               "00:09:00.000000 Guest Log: old last line\n");
    {
        StderrCapture capture;
        vm.report_guest_log();  // before the start: no VM process of this task's process yet
        EXPECT_EQ(capture.text(), "");
    }
    write_file(vm_log(),
               "00:00:01.000000 Process ID: 9001\n"
               "00:00:02.000000 Guest Log: new early line\n");
    vm.vm_process_id = 9001;
    {
        StderrCapture capture;
        vm.report_guest_log();
        vm.report_guest_log();
        std::string out = capture.text();
        EXPECT_EQ(out.find("old"), std::string::npos) << out;
        EXPECT_EQ(out.find("new early line"), out.rfind("new early line")) << out;
        EXPECT_NE(out.find("): Guest Log: new early line\n"), std::string::npos) << out;
    }
}

TEST(LogTime, StampsAtTheStartOfALine) {
    const struct {
        const char* line;
        bool read;
        int fields[4];
    } cases[] = {
        {"00:00:05.100000 Guest Log: x", true, {0, 0, 5, 100000}},
        {"56:15:19.608497 hours are not wrapped", true, {56, 15, 19, 608497}},
        {"00:00:05.099999\n", true, {0, 0, 5, 99999}},
        {"Guest Log: no stamp", false, {}},
        {"00:00:05 no fraction", false, {}},
        {"00:00:05.\n00:00:06.000000 next line", false, {}},
        {" 00:00:05.100000 leading blank", false, {}},
        {"00:00:99999999999.1 absurd", false, {}},
    };
    for (const auto& c : cases) {
        LOG_TIME time;
        EXPECT_EQ(parse_log_time(c.line, time), c.read) << c.line;
        if (!c.read) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(time.fields[i], c.fields[i]) << c.line << " field " << i;
    }
    const int stored[4] = {0, 0, 5, 100000};
    LOG_TIME later;
    parse_log_time("00:00:05.100001", later);
    EXPECT_TRUE(log_time_later(later, stored));
    LOG_TIME equal;
    parse_log_time("00:00:05.100000", equal);
    EXPECT_FALSE(log_time_later(equal, stored));
    LOG_TIME next_minute;
    parse_log_time("00:01:00.000000", next_minute);
    EXPECT_TRUE(log_time_later(next_minute, stored));
}

TEST_F(VmLogsTest, FailureChecksSearchTheLogTail) {
    // Plain functions, not pointers to the virtual members: GCC 12 with the sanitizers calls the
    // first member for every entry of such a table.
    typedef bool (*CHECK)(VBOX_BASE&);
    const struct {
        const char* name;
        CHECK check;
    } checks[] = {
        {"disabled", [](VBOX_BASE& v) { return v.log_shows_virtualization_disabled(); }},
        {"in use", [](VBOX_BASE& v) { return v.log_shows_virtualization_in_use(); }},
        {"missing", [](VBOX_BASE& v) { return v.log_shows_virtualization_missing(); }},
        {"power up", [](VBOX_BASE& v) { return v.log_shows_power_up_failure(); }},
        {"host memory", [](VBOX_BASE& v) { return v.log_shows_host_out_of_memory(); }},
        {"guest memory", [](VBOX_BASE& v) { return v.log_shows_guest_out_of_memory(); }},
    };
    const struct {
        const char* log_text;
        const char* expected;  // one letter per check above: y or n
    } cases[] = {
        {"aText={VT-x features locked or unavailable in MSR. (VERR_VMX_MSR_LOCKED_OR_DISABLED)}", "ynnnnn"},
        {"AMD-V is disabled in the BIOS (VERR_SVM_DISABLED)", "ynnnnn"},
        {"(VERR_VMX_MSR_VMXON_DISABLED)", "ynnnnn"},
        {"(VERR_VMX_MSR_SMX_VMXON_DISABLED)", "ynnnnn"},
        {"(VERR_VMX_MSR_ALL_VMXON_DISABLED)", "ynnnnn"},
        {"aText={VT-x is disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)}", "ynnnnn"},
        {"Power up failed (vrc=VERR_VMX_MSR_VMX_DISABLED, rc=NS_ERROR_FAILURE (0X80004005))", "ynnnnn"},
        {"VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE)", "nynnnn"},
        {"AMD-V is being used by another hypervisor (VERR_SVM_IN_USE)", "nynnnn"},
        {"aText={VT-x is not available (VERR_VMX_NO_VMX)}", "nnynnn"},
        {"AMD-V is not available (VERR_SVM_NO_SVM)", "nnynnn"},
        {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))", "nnnynn"},
        {"Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))", "nnynnn"},
        {"Failed to start VM execution (VERR_EM_NO_MEMORY)", "nnnnyn"},
        {"(VERR_NO_MEMORY)", "nnnnyn"},
        {"Guest Log: EXIT_OUT_OF_MEMORY", "nnnnny"},
        {"Console: Machine state changed to 'Running'", "nnnnnn"},
        {"verr_svm_disabled", "nnnnnn"},  // the texts are matched exactly
    };
    for (const auto& c : cases) {
        vm.vm_log_tail = std::string("00:00:01.618668 ") + c.log_text + "\n";
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(checks[i].check(vm), c.expected[i] == 'y') << checks[i].name << " on: " << c.log_text;
        }
    }
    // Only the tail counts, not the log file.
    vm.vm_log_tail.clear();
    write_file(vm_log(), "VERR_VMX_NO_VMX\n");
    EXPECT_FALSE(vm.log_shows_virtualization_missing());
}

}  // namespace
