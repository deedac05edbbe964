// The scenario matrix: every row runs one whole task as real processes
// (vmharbor under the substitute client, the VBoxManage stand-in first on
// PATH) and checks the exit status, the files left in the slot, the task log,
// the commands the stand-in received and what the client recorded.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/scenarios/tests/scenario.h"
#include "tests/scenarios/tests/scenario_tables.h"

const std::string ABSENT = "\x01(absent)";

namespace {

void expect_file(TaskRun& run, const std::string& name, const std::optional<std::string>& expected) {
    if (!expected) return;
    if (*expected == ABSENT) {
        EXPECT_FALSE(run.slot_has(name)) << name << " holds: " << run.slot_file(name);
    } else {
        EXPECT_TRUE(run.slot_has(name)) << name;
        EXPECT_EQ(run.slot_file(name), *expected) << name;
    }
}

std::string all_commands(const TaskRun& run) {
    std::string text;
    for (const std::string& command : run.commands()) text += command + "\n";
    return text;
}

// Every row's task log and the client's summary of it are kept in the build tree: the triage's
// tests read them as a project reads the logs its volunteers send back.
void keep_for_triage(const TaskRun& run, const std::string& row) {
    std::string dir = std::string(VMHARBOR_SCENARIO_LOG_DIR) + "/" + row;
    mkdir(VMHARBOR_SCENARIO_LOG_DIR, 0755);
    mkdir(dir.c_str(), 0755);
    for (const char* name : {"stderr.txt", "zarvo_client_summary.txt"}) {
        std::ofstream(dir + "/" + name, std::ios::trunc) << run.slot_file(name);
    }
}

class Matrix : public ::testing::TestWithParam<Scenario> {};

TEST_P(Matrix, Task) {
    const Scenario& scenario = GetParam();
    TaskRun run;
    if (scenario.slot_path_length) run.deepen_slot(scenario.slot_path_length);
    if (scenario.job) run.write_job(*scenario.job);
    if (!scenario.guest.empty()) run.write_guest(scenario.guest);
    if (!scenario.faults.empty()) run.write_faults(scenario.faults);
    run.settings = scenario.settings;
    run.actions = scenario.actions;
    run.arguments = scenario.arguments;
    run.without_client = scenario.without_client;
    run.online_timeout = scenario.online_timeout;
    run.test_seams = scenario.test_seams;
    run.shipped_program = scenario.shipped_program;
    if (scenario.prepare) scenario.prepare(run);
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(run.run(scenario.timeout), scenario.exit_status);
    keep_for_triage(run, scenario.name);

    if (!scenario.without_client) {
        std::map<std::string, std::string> summary = run.summary();
        if (!scenario.outcome.empty()) {
            EXPECT_EQ(summary["outcome"], scenario.outcome);
        }
        EXPECT_EQ(summary["leftover_processes"], std::to_string(scenario.leftover_processes))
            << "processes left behind by the task";
    }
    expect_file(run, "zarvo_finish_called", scenario.finish_file);
    expect_file(run, "zarvo_temporary_exit", scenario.temporary_exit_file);
    if (!scenario.lock_file_left) {
        EXPECT_FALSE(run.slot_has("zarvo_lockfile")) << "the slot lock was not released";
    }

    std::string log = run.log();
    for (const std::string& line : scenario.log_has)
        EXPECT_TRUE(contains(log, line)) << "stderr.txt lacks: " << line;
    for (const std::string& line : scenario.log_lacks)
        EXPECT_FALSE(contains(log, line)) << "stderr.txt holds: " << line;
    std::string commands = all_commands(run);
    for (const std::string& part : scenario.commands_have)
        EXPECT_TRUE(contains(commands, part)) << "no command with: " << part;
    for (const std::string& part : scenario.commands_lack)
        EXPECT_FALSE(contains(commands, part)) << "a command with: " << part;
    std::string client_log = run.slot_file("zarvo_client_log.txt");
    for (const std::string& part : scenario.client_log_has)
        EXPECT_TRUE(contains(client_log, part)) << "the client's log lacks: " << part;
    // Whatever happened, every command vmharbor sent was one VBoxManage accepts.
    EXPECT_EQ(run.syntax_errors(), "");
    if (scenario.check) scenario.check(run);
}

std::string row_name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Final, Matrix, ::testing::ValuesIn(final_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(Temporary, Matrix, ::testing::ValuesIn(temporary_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(Running, Matrix, ::testing::ValuesIn(running_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(Hypervisor, Matrix, ::testing::ValuesIn(hypervisor_fault_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(VirtualBox, Matrix, ::testing::ValuesIn(vbox_version_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(Media, Matrix, ::testing::ValuesIn(media_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(Launch, Matrix, ::testing::ValuesIn(launch_trouble_scenarios()), row_name);
INSTANTIATE_TEST_SUITE_P(Choice, Matrix, ::testing::ValuesIn(hypervisor_choice_scenarios()), row_name);

}  // namespace
