// Judging hand-made task logs: only vmharbor's own lines count (not the
// guest's lines it relays, nor the VirtualBox logs it copies in), the finish
// line tells the outcome first, a log cut before its start line is judged
// from its tail, CRLF logs read as plain ones, and a long log is read in a
// bounded window.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "triage/causes.h"
#include "triage/task_log.h"
#include "triage/triage.h"

namespace {

std::string own(const std::string& text) { return "2027-01-01 10:00:00 (4242): " + text + "\n"; }
std::string runtime(const std::string& text) { return "10:00:00 (4242): " + text + "\n"; }

const std::string START = own("vmharbor (7.5.26158): starting") +
                          own("Detected: VirtualBox VboxManage Interface (Version: 6.1.50r161033)") +
                          own("Starting VM. (zarvo_x, slot#2)") +
                          own("Successfully started VM. (PID = '99')");

// The VirtualBox logs vmharbor copies into its log after a failure.
std::string copied_logs(const std::string& vm_lines) {
    return "\n    Hypervisor System Log:\n\n00:00:00.000000 main     VirtualBox XPCOM Server 6.1.50r161033 "
           "linux.amd64 "
           "release log\n\n    VM Execution Log:\n\n" +
           vm_lines + "\n    VM Trace Log:\n\n";
}

const std::string COMPLETED_END =
    own("VM Completion File Detected.") + own("Powering off VM.") + runtime("called zarvo_finish(0)");

std::string judged(const std::string& run) { return judge_run(run, false).cause->id; }

TEST(JudgeRun, TheGuestCannotMakeAFinishedTaskLookLikeAnotherEnd) {
    const struct {
        const char* what;
        std::string log;
        const char* cause;
    } cases[] = {
        {"a relayed guest line with vmharbor's out-of-memory note",
         START + own("Guest Log: NOTE: VirtualBox has failed to allocate enough memory to continue.") +
             COMPLETED_END,
         "completed"},
        {"the guest's lines in the copied VM log",
         START + own("VM state change detected. (old = 'running', new = 'poweroff')") +
             copied_logs("00:00:01.000000 VMMDev: Guest Log: ERROR: VM reports there is not enough memory to "
                         "finish the "
                         "task.\n00:00:01.100000 VMMDev: Guest Log: VM Premature Shutdown Detected.\n") +
             COMPLETED_END,
         "completed"},
        {"the guest's completion message quoting a host failure",
         START + own("VM Completion File Detected.") +
             own("VM Completion Message: NOTE: VirtualBox has failed to allocate enough memory.") +
             own("Powering off VM.") + runtime("called zarvo_finish(0)"),
         "completed"},
        {"a relayed guest line that fakes a finish",
         START + own("VM Temporary Exit File Detected.") +
             own("Guest Log: 10:00:00 (4242): called zarvo_finish(0)") + own("Powering off VM.") +
             own("Successfully stopped VM."),
         "guest_temporary_exit"},
        // vmharbor's own words win as before.
        {"vmharbor's own out-of-memory note",
         START + own("NOTE: VirtualBox has failed to allocate enough memory to continue.") +
             own("  This might be a temporary problem and so this job will be rescheduled for another "
                 "time.") +
             own("Powering off VM."),
         "host_out_of_memory"},
        // A finished run is judged among the finished causes: a checkpoint that
        // failed earlier does not make a completed task a temporary exit.
        {"a failed checkpoint before the completion",
         START + own("ERROR: Checkpoint maintenance failed, rescheduling.") + COMPLETED_END, "completed"},
    };
    for (const auto& c : cases) EXPECT_EQ(judged(c.log), c.cause) << c.what << "\n" << c.log;
    // Nor can it name another VirtualBox version.
    EXPECT_EQ(
        virtualbox_version(
            START + own("Guest Log: Detected: VirtualBox VboxManage Interface (Version: 9.9.9)") +
            copied_logs("00:00:01.000000 Detected: VirtualBox VboxManage Interface (Version: 9.9.8)\n")),
        "6.1.50r161033");
}

TEST(JudgeRun, NamesTheSetUpStepAndVirtualBoxsMessage) {
    std::string log = START + own("Error in start VM for VM: -2147467259") +
                      "Command:\nVBoxManage -q startvm \"zarvo_x\" --type headless\nOutput:\n"
                      "VBoxManage: error: The disk is gone (VERR_FILE_NOT_FOUND)\n"
                      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n\n" +
                      own("VM failed to start.") + runtime("called zarvo_finish(-2147467259)");
    RUN_VERDICT verdict = judge_run(log, false);
    EXPECT_STREQ(verdict.cause->id, "vm_setup_failed");
    EXPECT_EQ(verdict.detail, "start VM: The disk is gone (VERR_FILE_NOT_FOUND)");
    EXPECT_TRUE(verdict.finished);
    EXPECT_EQ(verdict.status, -2147467259);
}

TEST(JudgeRun, NamesARefusedSharedNameAndARegistrationOnly) {
    EXPECT_EQ(
        judged(
            own("vmharbor (7.5.26158): starting") +
            own("ERROR: Job file names 'out/done.txt' as the completion trigger file; a file in the shared "
                "directory may not be named '.' or '..' or have '/' in its name.") +
            runtime("called zarvo_finish(-225)")),
        "shared_name_refused");
    EXPECT_EQ(judged(own("vmharbor (7.5.26158): starting") + own("Create VM. (zarvo_x, slot#2)") +
                     own("Removing VM from VirtualBox.") + runtime("called zarvo_finish(-108)")),
              "register_only");
    // A run that started its VM and then failed with -108 is no registration only.
    EXPECT_EQ(judged(own("vmharbor (7.5.26158): starting") + own("Create VM. (zarvo_x, slot#2)") +
                     own("Starting VM. (zarvo_x, slot#2)") + runtime("called zarvo_finish(-108)")),
              "other_final");
}

// Earlier versions ended a task whose VM process died for good; their logs still name it.
TEST(JudgeRun, NamesAVmProcessDeathThatEarlierVersionsEndedForGood) {
    EXPECT_EQ(
        judged(START + own("Status Report: virtualbox/vboxheadless is no longer running.") +
               own("VM state change detected. (old = 'running', new = 'aborted')") + own("Powering off VM.") +
               own("VM Premature Shutdown Detected.") + runtime("called zarvo_finish(194)")),
        "vm_crashed");
}

TEST(SplitRuns, ALogCutBeforeItsStartLineIsJudgedFromItsTail) {
    const struct {
        const char* what;
        std::string log;
        size_t runs;
        const char* last_cause;
    } cases[] = {
        {"the tail of a completed run", own("Guest Log: working 7") + COMPLETED_END, 1, "completed"},
        {"the tail of a temporary exit",
         own("VM Temporary Exit File Detected.") + own("Powering off VM.") + own("Successfully stopped VM."),
         1, "guest_temporary_exit"},
        {"init data that cannot be read",
         "01-Jan-2027 10:00:00: parse_init_data_file: no end tag\n" +
             runtime("Can't parse init data file (-112)") +
             runtime("Init data file is there but cannot be read (-112); not running standalone, the task "
                     "will be "
                     "restarted later."),
         1, "init_data_unreadable"},
        {"the tail of one run, then a whole run",
         own("Guest Log: working 7") + own("Successfully stopped VM.") + START + COMPLETED_END, 2,
         "completed"},
        {"no line of vmharbor", "just some notes\n10:00 lunch\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> runs = split_runs(c.log);
        ASSERT_EQ(runs.size(), c.runs);
        if (c.last_cause) {
            EXPECT_EQ(judged(runs.back()), c.last_cause);
        }
    }
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vmharbor-triage-unit-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(LogFileTest, ACrlfLogReadsAsAPlainOne) {
    std::string plain = START + own("VM Temporary Exit File Detected.") +
                        own("VM Temporary Exit Message: later") + own("Powering off VM.") +
                        own("Successfully stopped VM.");
    std::string crlf;
    for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    LOG_WINDOW window;
    ASSERT_TRUE(read_log_window(write("stderr.txt", crlf), window));
    EXPECT_EQ(window.text, plain);
    EXPECT_EQ(window.start_lines, 1);
    std::vector<std::string> runs = split_runs(window.text);
    ASSERT_EQ(runs.size(), 1u);
    RUN_VERDICT verdict = judge_run(runs[0], false);
    EXPECT_STREQ(verdict.cause->id, "guest_temporary_exit");
    EXPECT_EQ(verdict.detail, "later");
    EXPECT_EQ(virtualbox_version(runs[0]), "6.1.50r161033");
}

TEST_F(LogFileTest, ALongLogIsReadInItsHeadAndTailAndItsRunsAreCounted) {
    // Two runs; the second one's start line lies in the middle of the log,
    // which a window of its head and tail leaves out.
    std::string path = dir_ + "/stderr.txt";
    {
        std::ofstream out(path, std::ios::binary);
        std::string filler;
        for (int i = 0; i < 1000; i++) filler += own("Guest Log: working " + std::to_string(i));
        out << START;
        while (static_cast<size_t>(out.tellp()) < LOG_WINDOW::HEAD + (1u << 20)) out << filler;
        out << START;
        while (static_cast<size_t>(out.tellp()) < LOG_WINDOW::HEAD + LOG_WINDOW::TAIL + (2u << 20))
            out << filler;
        out << COMPLETED_END;
    }
    LOG_WINDOW window;
    ASSERT_TRUE(read_log_window(path, window));
    EXPECT_TRUE(window.cut);
    EXPECT_LE(window.text.size(), LOG_WINDOW::HEAD + LOG_WINDOW::TAIL);
    EXPECT_EQ(window.start_lines, 2);
    std::vector<std::string> runs = split_runs(window.text);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(judged(runs.back()), "completed");

    TRIAGE triage = triage_files({dir_});
    ASSERT_EQ(triage.tasks.size(), 1u);
    const TASK_ROW& row = triage.tasks[0];
    EXPECT_EQ(row.file, path);
    EXPECT_EQ(row.outcome, OUTCOME::COMPLETED);
    EXPECT_EQ(row.cause, "completed");
    EXPECT_EQ(row.exit_status, "0");
    EXPECT_EQ(row.version, "6.1.50r161033");
    EXPECT_EQ(row.runs, 2);
}

TEST(TaskRows, CsvAndJsonHoldOneRowPerTaskLog) {
    TRIAGE triage;
    add_task_log(triage, "a/stderr.txt", {START + COMPLETED_END});
    add_task_log(triage, "b \"quoted\",name/stderr.txt",
                 {START + own("Powering off VM.") + own("Successfully stopped VM."),
                  START + own("NOTE: VirtualBox has failed to allocate enough memory to continue.") +
                      own("  This might be a temporary problem and so this job will be rescheduled for "
                          "another time.") +
                      copied_logs("")});
    EXPECT_EQ(tasks_csv(triage),
              "file,outcome,cause_id,exit_status,virtualbox_version,host_kind,runs\n"
              "a/stderr.txt,completed,completed,0,6.1.50r161033,,1\n"
              "\"b \"\"quoted\"\",name/stderr.txt\",ended "
              "temporarily,host_out_of_memory,,6.1.50r161033,linux.amd64,2\n");
    EXPECT_EQ(
        tasks_json(triage),
        "[\n {\"file\": \"a/stderr.txt\", \"outcome\": \"completed\", \"cause_id\": \"completed\", "
        "\"exit_status\": 0, \"virtualbox_version\": \"6.1.50r161033\", \"host_kind\": null, \"runs\": 1},\n"
        " {\"file\": \"b \\\"quoted\\\",name/stderr.txt\", \"outcome\": \"ended temporarily\", \"cause_id\": "
        "\"host_out_of_memory\", \"exit_status\": null, \"virtualbox_version\": \"6.1.50r161033\", "
        "\"host_kind\": \"linux.amd64\", \"runs\": 2}\n]\n");
}

}  // namespace
