// The command line, settings file and script file: what reaches "init_data.xml", and the
// mistakes that stop the client before it starts anything.

#include <gtest/gtest.h>

#include "sim/client/tests/client_test_support.h"

using namespace client_test;

TEST(CommandLine, SettingsFileScriptAndOptionsReachTheInitData) {
    SCRATCH_PLACE place;
    std::string settings = place.path() + "/settings.txt";
    std::string script = place.path() + "/script.txt";
    write_file(settings,
               "# a task of the demo\n"
               "segment = mmap\n"
               "client_pid=none\n"
               "result_name=demo_task_7\n"
               "slot_number=4\n"
               "ncpus=2\n"
               "checkpoint_period=45\n"
               "client_version=7.2.17\n"
               "user_name=A & B\n"
               "max_bytes_sec_up=1000\n"
               "p_features=fpu sse2 svm\n"
               "project_preferences=<color>blue</color>\n"
               "action=0.2:set:ncpus=3\n");
    write_file(script, "# timed\n0.5 reread\n");
    int rc = run_client(place, {"--settings", settings, "--script", script, "--result_name", "demo_task_8",
                                "--", "/bin/sh", "-c", "sleep 1.5; exit 5"});
    std::string init_data = read_file(place.slot_file("init_data.xml"));
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));

    EXPECT_EQ(5, rc);
    EXPECT_EQ("exited", summary["outcome"]);
    for (const char* part :
         {"<shm_key>-1</shm_key>", "<client_pid>0</client_pid>", "<result_name>demo_task_8</result_name>",
          "<slot>4</slot>", "<ncpus>3.000000</ncpus>", "<checkpoint_period>45.000000</checkpoint_period>",
          "<major_version>7</major_version>", "<minor_version>2</minor_version>", "<release>17</release>",
          "<user_name>A &amp; B</user_name>", "<max_bytes_sec_up>1000", "fpu sse2 svm",
          "<project_preferences>\n<color>blue</color>\n</project_preferences>"}) {
        EXPECT_TRUE(contains(init_data, part)) << part << "\n" << init_data;
    }
    // The rewrite for the re-read replaced the file whole; nothing half-written is left.
    EXPECT_FALSE(exists(place.slot_file("init_data.xml.new")));
    EXPECT_EQ("mmap", summary["segment"]);
    EXPECT_FALSE(exists(place.slot_file("zarvo_mmap_file")));
}

struct BAD_LINE {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// Test names and failure messages show the case by its name.
inline void PrintTo(const BAD_LINE& c, std::ostream* out) { *out << c.name; }

class BadCommandLine : public ::testing::TestWithParam<BAD_LINE> {};

TEST_P(BadCommandLine, IsRefusedBeforeAnythingStarts) {
    const BAD_LINE& c = GetParam();
    SCRATCH_PLACE place;
    std::vector<std::string> all = {client_program()};
    for (const std::string& arg : c.args) all.push_back(arg == "SLOT" ? place.slot() : arg);
    std::string command;
    for (const std::string& arg : all) command += "'" + arg + "' ";
    command += "2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string output;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) output += buf;
    int status = pclose(p);
    EXPECT_EQ(2, WEXITSTATUS(status)) << output;
    EXPECT_TRUE(contains(output, c.message)) << output;
    EXPECT_FALSE(exists(place.slot())) << "nothing may be prepared for a refused command line";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        BAD_LINE{"NoSlot", {"--", "/bin/true"}, "--slot DIR is required"},
        BAD_LINE{"NoApplication", {"--slot", "SLOT"}, "no application to start"},
        BAD_LINE{
            "UnknownSetting", {"--slot", "SLOT", "--colour", "red", "/bin/true"}, "unknown setting colour"},
        BAD_LINE{"BadSegment", {"--slot", "SLOT", "--segment", "pipe", "/bin/true"}, "bad value for segment"},
        BAD_LINE{"BadNumber", {"--slot", "SLOT", "--ncpus", "two", "/bin/true"}, "bad value for ncpus"},
        BAD_LINE{"BadClientPid",
                 {"--slot", "SLOT", "--client_pid", "me", "/bin/true"},
                 "bad value for client_pid"},
        BAD_LINE{
            "UnknownAction", {"--slot", "SLOT", "--action", "3:pause", "/bin/true"}, "unknown action pause"},
        BAD_LINE{"BadWhen", {"--slot", "SLOT", "--action", "soon:quit", "/bin/true"}, "WHEN must be seconds"},
        BAD_LINE{"BadCheckpointWhen",
                 {"--slot", "SLOT", "--action", "checkpoint+later:quit", "/bin/true"},
                 "WHEN must be seconds, status+SECONDS or checkpoint+SECONDS"},
        BAD_LINE{"StrayArgument",
                 {"--slot", "SLOT", "--action", "1:quit:now", "/bin/true"},
                 "quit takes no argument"},
        BAD_LINE{"UnknownSignal",
                 {"--slot", "SLOT", "--action", "1:signal:BOOM", "/bin/true"},
                 "unknown signal BOOM"},
        BAD_LINE{"BadSetInAction",
                 {"--slot", "SLOT", "--action", "1:set:ncpus=x", "/bin/true"},
                 "bad value for ncpus"},
        BAD_LINE{"BadSendChannel",
                 {"--slot", "SLOT", "--action", "1:send:status_reports:x", "/bin/true"},
                 "send needs"},
        BAD_LINE{"TrickleDownName",
                 {"--slot", "SLOT", "--action", "1:trickle_down:../x", "/bin/true"},
                 "must hold trickle_down"},
        BAD_LINE{"MissingSettingsFile",
                 {"--slot", "SLOT", "--settings", "/nonexistent/s.txt", "/bin/true"},
                 "cannot read settings file"}),
    [](const ::testing::TestParamInfo<BAD_LINE>& info) { return info.param.name; });
