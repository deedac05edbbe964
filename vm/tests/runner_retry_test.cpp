// run_vboxmanage against the stand-in: retries, notes, the final error
// message and the replay and trace records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stand_in_fixture.h"
#include "platform/errors.h"
#include "vm/command_limits.h"
#include "vm/vboxmanage_runner.h"

namespace {

class RunnerTest : public StandInTest {
protected:
    // Runs "--version " with the given flags, capturing what it logs.
    int run_version(bool log_error, bool retry_failures, bool log_trace) {
        std::string arguments = "--version ";
        testing::internal::CaptureStderr();
        int rc = run_vboxmanage(arguments, output, "version check", log_error, retry_failures, log_trace,
                                test_clock);
        logged = testing::internal::GetCapturedStderr();
        command_line = arguments;
        return rc;
    }

    size_t occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    std::string output, logged, command_line;
};

const char SESSION_NOTE[] =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. ZARVO cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";

TEST_F(RunnerTest, SessionLockIsRetriedFiveTimesWithDoublingPauses) {
    write_faults("--version fail 0x80bb0007\n");
    EXPECT_EQ(run_version(true, false, true), CODE_SESSION_LOCKED);
    EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 8, 16}));
    EXPECT_EQ(commands().size(), 6u);
    EXPECT_EQ(command_line, "VBoxManage -q --version ");

    // One error message, after the last attempt, with the note once.
    EXPECT_EQ(occurrences(logged,
                          "Error in version check for VM: -2135228409\nCommand:\n"
                          "VBoxManage -q --version \nOutput:\n"),
              1u)
        << logged;
    std::string notes = std::string("\nNotes:\n\n") + SESSION_NOTE;
    ASSERT_GE(output.size(), notes.size());
    EXPECT_EQ(output.substr(output.size() - notes.size()), notes);
    EXPECT_EQ(occurrences(output, "Another VirtualBox management"), 1u);
    EXPECT_EQ(occurrences(slot_file("vbox_trace.txt"), "\nCommand: VBoxManage -q --version \n"), 6u);
}

TEST_F(RunnerTest, ServiceStartFailureIsRetriedAndExplained) {
    // The Windows form and the Linux one (NS_ERROR_FACTORY_NOT_REGISTERED) are the same event.
    for (const char* fault : {"--version fail 0x80080005\n", "--version fail 0x80040154\n"}) {
        SCOPED_TRACE(fault);
        write_faults(fault);
        pauses.clear();
        logged.clear();
        EXPECT_EQ(run_version(true, false, false), CODE_SERVICE_START_FAILED);
        EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 8, 16}));
        EXPECT_EQ(occurrences(output,
                              "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
                              "be reinstalled.\n\n"),
                  1u)
            << output;
        EXPECT_NE(logged.find("Error in version check for VM: -2146959355"), std::string::npos);
    }
}

TEST_F(RunnerTest, OtherFailuresAreRetriedOnlyWhenAskedWithAFixedPause) {
    write_faults("--version fail 0x80004005\n");
    EXPECT_EQ(run_version(true, false, true), static_cast<int>(0x80004005u));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_EQ(output.find("Notes:"), std::string::npos);

    forget_commands();
    EXPECT_EQ(run_version(false, true, true), static_cast<int>(0x80004005u));
    EXPECT_EQ(pauses, (std::vector<double>{1, 1, 1, 1, 1}));
    EXPECT_EQ(commands().size(), 6u);
    EXPECT_EQ(logged, "") << "log_error off leaves no message";
}

TEST_F(RunnerTest, LostServiceIsNotRetriedWithoutRetryFailures) {
    // Linux's NS_ERROR_CALL_FAILED and Windows' RPC_S_SERVER_UNAVAILABLE.
    for (const char* fault : {"--version rpc\n", "--version rpc RPC_S_SERVER_UNAVAILABLE\n"}) {
        SCOPED_TRACE(fault);
        write_faults(fault);
        forget_commands();
        EXPECT_EQ(run_version(false, false, true), CODE_RPC_SERVER_UNAVAILABLE);
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(commands().size(), 1u);
    }
}

TEST_F(RunnerTest, AHungCommandIsNotRetriedAndACrashedOneIsRetriedWhenAsked) {
    COMMAND_LIMITS limits;
    limits.query_seconds = 1;
    set_command_limits_for_testing(&limits);
    write_faults("--version hang 30\n");
    EXPECT_EQ(run_version(true, true, true), E_TIMEOUT);
    set_command_limits_for_testing(nullptr);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_NE(logged.find("Error in version check for VM: -182\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("[vmharbor: no end within 1 seconds, the command was stopped]"), std::string::npos);

    forget_commands();
    write_faults("--version die SEGV times=2\n");
    EXPECT_EQ(run_version(true, false, false), E_CAUGHT_SIGNAL) << "a crash is no success";
    EXPECT_EQ(run_version(true, true, false), 0);
    EXPECT_EQ(commands().size(), 3u);
}

// A command that prints without end reaches the task log as its head and its tail (which ends
// with the runner's note), with the number of bytes between them; the caller keeps the output.
TEST_F(RunnerTest, AFloodIsLoggedAsItsHeadAndTail) {
    write_faults("--version flood\n");
    EXPECT_EQ(run_version(true, true, false), E_BUFFER_OVERFLOW);
    EXPECT_EQ(commands().size(), 1u) << "a flood is not tried again";
    EXPECT_GE(output.size(), MAX_COMMAND_OUTPUT_BYTES);

    const std::string header = "Output:\n";
    size_t shown_at = logged.find(header);
    ASSERT_NE(shown_at, std::string::npos) << logged;
    std::string shown = logged.substr(shown_at + header.size());
    EXPECT_LT(shown.size(), 3 * LOGGED_OUTPUT_PART_BYTES) << "the flood reached the log";
    const std::string note = "[vmharbor: output beyond 1048576 bytes, the command was stopped]\n\n";
    ASSERT_GE(shown.size(), note.size());
    EXPECT_EQ(shown.substr(shown.size() - note.size()), note);

    // Both parts are whole lines of the output, and the count is what lies between them.
    size_t left_at = shown.find("[vmharbor: ");
    size_t left_end = shown.find(" bytes of the output left out]\n", left_at);
    ASSERT_NE(left_end, std::string::npos) << shown.substr(0, 200);
    std::string head = shown.substr(0, left_at);
    size_t tail_at = shown.find('\n', left_end) + 1;
    std::string tail = shown.substr(tail_at, shown.size() - 1 - tail_at);
    EXPECT_EQ(output.compare(0, head.size(), head), 0);
    EXPECT_EQ(output.compare(output.size() - tail.size(), tail.size(), tail), 0);
    EXPECT_EQ(head.back(), '\n');
    EXPECT_EQ(output[output.size() - tail.size() - 1], '\n');
    EXPECT_EQ(std::stoul(shown.substr(left_at + 11, left_end - left_at - 11)),
              output.size() - head.size() - tail.size());
}

TEST(OutputForLog, KeepsShortOutputWholeAndCutsLongOutputToHeadAndTail) {
    const size_t part = LOGGED_OUTPUT_PART_BYTES;
    const std::string at_limit(2 * part + 128, 'a');
    EXPECT_EQ(output_for_log(""), "");
    EXPECT_EQ(output_for_log(at_limit), at_limit);

    // Without line ends the parts are cut at their sizes.
    std::string unbroken(2 * part + 129, 'b');
    unbroken[0] = 'H';
    unbroken.back() = 'T';
    EXPECT_EQ(output_for_log(unbroken), "H" + std::string(part - 1, 'b') +
                                            "\n[vmharbor: 129 bytes of the output left out]\n" +
                                            std::string(part - 1, 'b') + "T");
    // With line ends they are cut at them: the head ends at the last one within its size, the
    // tail starts after the first one within its size.
    std::string lines = std::string(part - 10, 'h') + "\n" + std::string(20, 'm') + "\n" +
                        std::string(part, 'm') + "\n" + std::string(20, 'm') + "\n" +
                        std::string(part - 10, 't');
    EXPECT_EQ(output_for_log(lines), std::string(part - 10, 'h') + "\n[vmharbor: " +
                                         std::to_string(lines.size() - (part - 9) - (part - 10)) +
                                         " bytes of the output left out]\n" + std::string(part - 10, 't'));
}

TEST_F(RunnerTest, SuccessOnTheThirdAttemptLogsNothingAndRecordsEveryAttempt) {
    write_faults("--version fail 0x80bb0007 times=2\n--version version 4.3.12r93733\n");
    EXPECT_EQ(run_version(true, false, true), 0);
    EXPECT_EQ(pauses, (std::vector<double>{1, 2}));
    EXPECT_EQ(logged, "");
    EXPECT_EQ(output, "4.3.12r93733\n");

    std::string line = "VBoxManage -q --version \n";
    EXPECT_EQ(slot_file("vbox_replay.txt"), line + line + line);
    std::string trace = slot_file("vbox_trace.txt");
    EXPECT_EQ(occurrences(trace, "\nExit Code: -2135228409\n"), 2u);
    // Each record: a time-stamped header alone on its line, then the command,
    // the code and the output.
    const std::string tail =
        "): \nCommand: VBoxManage -q --version \nExit Code: 0\nOutput:\n4.3.12r93733\n\n";
    ASSERT_GT(trace.size(), tail.size());
    EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << trace;
    size_t header = trace.rfind('\n', trace.size() - tail.size()) + 1;
    int year, month, day, hour, minute, second, pid;
    char open_paren;
    EXPECT_EQ(sscanf(trace.c_str() + header, "%4d-%2d-%2d %2d:%2d:%2d %c%d", &year, &month, &day, &hour,
                     &minute, &second, &open_paren, &pid),
              8)
        << trace.substr(header);
    EXPECT_EQ(open_paren, '(');
    EXPECT_EQ(pid, getpid());
}

TEST_F(RunnerTest, WithoutTraceNeitherRecordIsWritten) {
    EXPECT_EQ(run_version(true, true, false), 0);
    EXPECT_EQ(slot_file("vbox_replay.txt"), "");
    EXPECT_EQ(slot_file("vbox_trace.txt"), "");
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(RunnerTest, UnwritableRecordsAreSkippedSilently) {
    ASSERT_EQ(mkdir("vbox_replay.txt", 0700), 0);
    ASSERT_EQ(mkdir("vbox_trace.txt", 0700), 0);
    EXPECT_EQ(run_version(true, true, true), 0);
    EXPECT_EQ(logged, "");
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(RunnerTest, HostileDescriptionReachesVBoxManageUnchanged) {
    std::string create = "createvm --name \"plain\" --basefolder " + shell_quote(slot_dir) + " --register";
    ASSERT_EQ(run_vboxmanage(create, output, "create", true, true, true), 0) << output;

    const std::string marker = slot_dir + "/ran";
    const std::string hostile[] = {
        "say \"hi\" for $5",
        "$(touch " + marker + ") and `touch " + marker + "`",
        "back\\slash\\ and \\\" and \\$ and trailing\\",
        "first line\nsecond line; touch " + marker,
    };
    for (const std::string& description : hostile) {
        forget_commands();
        std::string arguments =
            "modifyvm " + shell_quote("plain") + " --description " + shell_quote(description) + " ";
        EXPECT_EQ(run_vboxmanage(arguments, output, "modifydescription", true, false, true), 0) << output;
        std::vector<ARGV> seen = commands();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], (ARGV{"modifyvm", "plain", "--description", description})) << show(seen[0]);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a description ran a command";
    }
    // The replay file shows the protected form of the first description.
    EXPECT_NE(slot_file("vbox_replay.txt")
                  .find("VBoxManage -q modifyvm \"plain\" --description \"say \\\"hi\\\" for \\$5\" \n"),
              std::string::npos);
    EXPECT_EQ(syntax_errors(), "");
}

}  // namespace
