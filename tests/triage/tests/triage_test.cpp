// The triage over the task logs the scenario matrix's rows left behind: each
// row's cause, the outcome against what the substitute client saw, every
// cause the triage knows found in a real log, and the program itself over a
// directory of plain, compressed, cut and foreign files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "triage/causes.h"
#include "triage/task_log.h"

namespace {

// Checks the log judging against real output: each row of the matrix is a directory under LOGS
// with a stderr.txt and, where a client took part, a zarvo_client_summary.txt. Three tests read
// those logs through runs_of, which splits them into runs, and hand single runs to judge_run. The
// last test builds a small directory tree from the same logs and runs the built vmharbor-triage on
// it through the shell. Nothing here produces the logs, so the matrix has to have run first.
const std::string LOGS = VMHARBOR_SCENARIO_LOG_DIR;

// Row of the matrix -> the cause of its last run.
const std::map<std::string, std::string> ROW_CAUSES = {
    {"CompletionFileWithZero", "completed"},
    {"CompletionFileWithStatusNoticeAndMessage", "guest_failure"},
    {"JobDurationReachedWithLumoFormat", "job_duration"},
    {"DiskControllerMissingAtTheAttach", "vm_setup_failed"},
    {"GuestPowersOffBeforeTheJobDuration", "stopped_early"},
    {"GuestPowersOffWithoutJobDuration", "guest_shut_down"},
    {"VmProcessCrashes", "vm_process_died"},
    {"VmProcessThatKeepsDyingIsGivenUp", "vm_died_too_often"},
    {"GuruMeditation", "guru_meditation"},
    {"GuestOutOfMemory", "guest_out_of_memory"},
    {"AbortRequest", "aborted"},
    {"VmharborCrashes", "vmharbor_crashed"},
    {"ElapsedTimeAlreadyPastTheJobDuration", "time_used_up"},
    {"MissingJobFile", "job_file_missing"},
    {"MalformedJobFile", "job_file_unreadable"},
    {"RegisterOnly", "register_only"},
    {"SharedFileNameWithASlash", "shared_name_refused"},
    {"InitDataThatCannotBeRead", "init_data_unreadable"},
    {"VirtualizationDisabledInTheBiosOn6_1", "virtualization_disabled"},
    {"VirtualizationMissing", "virtualization_missing"},
    {"ServiceGoneDuringTheSnapshotRestore", "environment_cleanup"},
    {"LaunchTrouble_Startvm_Timeout", "environment_cleanup"},
    {"GuestCrashesBeforeItIsOnline", "never_online"},
    {"NeverOnlineTooOftenGivesUp", "launch_given_up"},
    {"LaunchTroubleTooOftenGivesUp", "launch_given_up"},
    {"QuitPowersOffAndTheRestartResumesFromTheCheckpoint", "completed"},
    {"LostHeartbeats", "lost_heartbeat"},
    {"VanishedClientProcess", "client_gone"},
    {"TemporaryExitFileFromTheGuest", "guest_temporary_exit"},
    {"SessionLockDuringPause", "session_lock"},
    {"SessionLockDuringResume", "session_lock"},
    {"SessionLockAtStart", "session_lock"},
    {"SixtyFourBitGuestWithoutAcceleration", "needs_acceleration"},
    {"HostOutOfMemoryAtStart", "host_out_of_memory"},
    {"HostOutOfMemoryWhileRunning", "host_out_of_memory"},
    {"AnotherHypervisorHoldsTheAcceleration", "another_hypervisor"},
    {"VBoxManageDoesNotAnswerItsVersion", "virtualbox_not_found"},
    {"VersionGate_4_2_6", "virtualbox_too_old"},
    {"HostInfoEmpty", "service_not_answering"},
    {"KernelModuleNotLoaded", "kernel_module_missing"},
    {"QemuMissing", "qemu_not_found"},
    {"KvmMissing", "kvm_missing"},
    {"KvmWithoutPermission", "kvm_no_permission"},
    {"KvmHeldByAnotherHypervisor", "kvm_held"},
    {"KvmRunsNoGuest", "kvm_runs_no_guest"},
    {"AutoTakesQemuWhereVirtualBoxIsNotReady", "kvm_no_permission"},
    {"AutoKeepsVirtualBoxWithoutQemu", "kernel_module_missing"},
    {"SandboxTogetherWithAWindow", "sandbox_window"},
    {"SlotLockHeldByAnotherProcess", "slot_locked"},
    {"FailedCheckpoint", "checkpoint_failed"},
    {"HungRegistrationQueryCleansUpTheEnvironment", "environment_cleanup"},
    {"SuspensionAndResume", "job_duration"},
};

// Causes no row of the matrix ends with: the last test makes the logs of a
// run with no end from real ones, and the unit tests (triage/tests) judge a
// hand-made run that finished with a status no other cause explains and one
// of an earlier version that ended a task for good when its VM process died.
const std::set<std::string> MADE_HERE = {"no_end", "other_final", "vm_crashed"};

// A file that cannot be opened gives an empty string and no test failure; summary_of relies on
// this for rows without a client.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes each entry not starting with a dot as a row, in whatever order readdir gives. If LOGS
// cannot be opened the list is empty, and the loops over it check nothing.
std::vector<std::string> rows() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(LOGS.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(dir);
    }
    return names;
}

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
// Callers that index the result must therefore test its size first.
std::vector<std::string> runs_of(const std::string& row) {
    std::string text;
    EXPECT_TRUE(read_log_file(LOGS + "/" + row + "/stderr.txt", text)) << row;
    return split_runs(text);
}

// Splits at the first '=', so a value may itself contain one: "finish_status=0" gives the key
// "finish_status" and the value "0". Lines without '=' are dropped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> summary_of(const std::string& row) {
    std::map<std::string, std::string> values;
    std::istringstream lines(read_text(LOGS + "/" + row + "/zarvo_client_summary.txt"));
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

TEST(TriageOfMatrixLogs, EachRowEndsWithItsCause) {
    for (const auto& row : ROW_CAUSES) {
        SCOPED_TRACE(row.first);
        std::vector<std::string> runs = runs_of(row.first);
        // An ASSERT, since back() on an empty vector is undefined; the first row without a log
        // therefore ends the whole test.
        ASSERT_FALSE(runs.empty()) << "no vmharbor log kept for " << row.first;
        EXPECT_EQ(judge_run(runs.back(), false).cause->id, row.second);
    }
    // The first run of a task quit and restarted by the client.
    std::vector<std::string> runs = runs_of("QuitPowersOffAndTheRestartResumesFromTheCheckpoint");
    ASSERT_EQ(runs.size(), 2u);
    // Both sides are C strings here, so EXPECT_EQ would compare pointers. The same row appears in
    // ROW_CAUSES as "completed", which is the cause of its second run.
    EXPECT_STREQ(judge_run(runs[0], true).cause->id, "quit");
}

TEST(TriageOfMatrixLogs, OutcomeAgreesWithWhatTheClientSaw) {
    int compared = 0;
    for (const std::string& row : rows()) {
        SCOPED_TRACE(row);
        std::map<std::string, std::string> summary = summary_of(row);
        if (summary.empty()) continue;  // run without a client
        std::vector<std::string> runs = runs_of(row);
        ASSERT_FALSE(runs.empty());
        OUTCOME outcome = judge_run(runs.back(), false).cause->outcome;
        // If the summary has no outcome line, operator[] adds an empty one, which ends in the
        // failure branch below. The reference survives the later lookups because inserting into a
        // std::map moves no elements.
        const std::string& seen = summary["outcome"];
        if (seen == "finished") {
            EXPECT_EQ(outcome, summary["finish_status"] == "0" ? OUTCOME::COMPLETED : OUTCOME::FINAL);
        } else if (seen == "temporary_exit") {
            EXPECT_EQ(outcome, OUTCOME::TEMPORARY);
        } else if (seen == "exited") {
            EXPECT_EQ(outcome, OUTCOME::FINAL) << "exit status " << summary["exit_status"];
        } else {
            ADD_FAILURE() << "outcome " << seen << " has no counterpart";
        }
        compared++;
    }
    // Keeps the test from passing on an empty or half-filled directory. ROW_CAUSES names 38 rows,
    // so reaching 40 also takes rows that are not listed there.
    EXPECT_GE(compared, 40);
}

TEST(TriageOfMatrixLogs, EveryCauseComesFromARealLog) {
    std::set<std::string> seen;
    std::set<std::string> hosts, versions;
    for (const std::string& row : rows()) {
        std::vector<std::string> runs = runs_of(row);
        for (size_t i = 0; i < runs.size(); i++) {
            // Every run but the last counts as restarted: of two runs, the first is judged with
            // true and the second with false.
            seen.insert(judge_run(runs[i], i + 1 < runs.size()).cause->id);
            versions.insert(virtualbox_version(runs[i]));
            hosts.insert(host_kind(runs[i]));
        }
    }
    for (const CAUSE& cause : known_causes()) {
        if (MADE_HERE.count(cause.id)) continue;
        // A cause added to the table fails here until a row's log shows it or its id is put in
        // MADE_HERE.
        EXPECT_TRUE(seen.count(cause.id)) << "no log of the matrix shows the cause " << cause.id;
    }
    // The stand-in's versions and its service log's host line.
    EXPECT_TRUE(versions.count("6.1.50r161033"));
    EXPECT_TRUE(versions.count("4.2.6r82870"));
    EXPECT_TRUE(hosts.count("linux.amd64"));
}

// Returns the wait status from system(), not the plain exit code, so callers only compare it with
// 0.
int sh(const std::string& command) { return system(command.c_str()); }

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(TriageProgram, ReadsPlainCompressedAndCutLogsAndSkipsOthers) {
    char name[] = "/tmp/vmharbor-triage-XXXXXX";
    std::string dir = mkdtemp(name);
    // Two tasks as a project gets them back, one compressed; a log cut off
    // while its VM ran (the process was killed); and files that are no task logs.
    ASSERT_EQ(sh("mkdir -p '" + dir + "/batch/a' '" + dir + "/batch/b' '" + dir + "/batch/c'"), 0);
    ASSERT_EQ(sh("cp '" + LOGS + "/HostOutOfMemoryAtStart/stderr.txt' '" + dir + "/batch/a/'"), 0);
    ASSERT_EQ(sh("gzip -c '" + LOGS + "/VirtualizationDisabledInTheBiosOn6_1/stderr.txt' > '" + dir +
                 "/batch/b/stderr.txt.gz'"),
              0);
    ASSERT_EQ(sh("sed '/Successfully started VM/q' '" + LOGS + "/CompletionFileWithZero/stderr.txt' > '" +
                 dir + "/batch/c/stderr.txt'"),
              0);
    ASSERT_EQ(sh("cp '" + LOGS + "/AbortRequest/zarvo_client_summary.txt' '" + dir + "/batch/a/'"), 0);
    ASSERT_EQ(sh("printf 'not a log\\n' | gzip -c > '" + dir + "/batch/notes.gz'"), 0);
    ASSERT_EQ(sh("head -c 3000 /dev/urandom > '" + dir + "/batch/random.bin'"), 0);
    // The slot's trace of VBoxManage commands, whose entries are stamped as the log's lines are.
    ASSERT_EQ(sh("printf '2027-01-01 23:06:29 (19274): \\nCommand: VBoxManage -q --version \\nExit Code: 0\\n"
                 "Output:\\n6.1.50r161033\\n\\n' > '" +
                 dir + "/batch/c/vbox_trace.txt'"),
              0);

    std::string table = output_of(std::string(VMHARBOR_BIN_DIR) + "/vmharbor-triage '" + dir + "/batch'");
    EXPECT_NE(table.find("3 task log(s), 4 other file(s) ignored"), std::string::npos) << table;
    EXPECT_NE(table.find("  completed                 0\n  ended finally             1\n"
                         "  ended temporarily         1\n  no end recorded           1\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("example: " + dir + "/batch/b/stderr.txt.gz"), std::string::npos) << table;

    std::string csv = output_of(std::string(VMHARBOR_BIN_DIR) + "/vmharbor-triage --csv '" + dir + "/batch'");
    EXPECT_EQ(csv.find("runs,outcome,cause_id,cause,count,virtualbox_versions,host_kinds,example\n"), 0u)
        << csv;
    for (const std::string& line : std::vector<std::string>{
             "last,ended finally,virtualization_disabled,virtualization disabled in the BIOS,1,6.1.50r161033 "
             "(1),"
             "not in the log (1)," +
                 dir + "/batch/b/stderr.txt.gz\n",
             "last,ended temporarily,host_out_of_memory,the host ran out of memory,1,6.1.50r161033 (1),",
             "last,no end recorded,no_end,",
         }) {
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;
    }
    EXPECT_NE(sh(std::string(VMHARBOR_BIN_DIR) + "/vmharbor-triage --bogus >/dev/null 2>&1"), 0);
    sh("rm -rf '" + dir + "'");
}

}  // namespace
