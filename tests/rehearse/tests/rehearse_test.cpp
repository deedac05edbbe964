// vmharbor-rehearse on the guide's example project: each situation ends as vmharbor ends such a
// task, the table says what became of the progress, and the rehearsal leaves nothing behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    status = pclose(p);
    return out;
}

// The JSON report's one object per line, as field -> value text (strings without quotes).
std::map<std::string, std::map<std::string, std::string>> rows_of(const std::string& json) {
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::istringstream lines(json);
    const std::regex field("\"([a-z_]+)\": (\"((?:[^\"\\\\]|\\\\.)*)\"|[-0-9.]+)");
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> row;
        for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) {
            row[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
        }
        if (row.count("situation")) rows[row["situation"]] = row;
    }
    return rows;
}

bool is_empty_dir(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    int entries = 0;
    while (dirent* e = readdir(dir))
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(dir);
    return entries == 0;
}

TEST(Rehearsal, EachSituationEndsAsVmharborEndsItAndLeavesNothingBehind) {
    char scratch[] = "/tmp/vmharbor-rehearse-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(scratch));
    int status = -1;
    std::string json =
        run(std::string("TMPDIR=") + scratch +
                " " VMHARBOR_BIN_DIR
                "/vmharbor-rehearse --json "
                "--only "
                "completion,quit_restart,host_out_of_memory,guru_meditation,session_lock " VMHARBOR_SOURCE_DIR
                "/docs/examples/my_project 2>/dev/null",
            status);
    ASSERT_TRUE(WIFEXITED(status)) << json;
    EXPECT_EQ(0, WEXITSTATUS(status)) << json;
    auto rows = rows_of(json);
    ASSERT_EQ(5u, rows.size()) << json;

    struct {
        const char* situation;
        const char* outcome;
        const char* exit_status;
        const char* cause;
        const char* progress;
    } expected[] = {
        {"completion", "finished", "0", "completed", "-"},
        {"quit_restart", "finished", "0", "completed", "kept: resumed from the snapshot"},
        {"host_out_of_memory", "temporary_exit", "0", "host_out_of_memory", "kept"},
        {"guru_meditation", "finished", "194", "guru_meditation", "- (final)"},
        {"session_lock", "temporary_exit", "0", "session_lock", "kept"},
    };
    for (const auto& e : expected) {
        auto& row = rows[e.situation];
        EXPECT_EQ(e.outcome, row["outcome"]) << e.situation;
        EXPECT_EQ(e.exit_status, row["exit_status"]) << e.situation;
        EXPECT_EQ(e.cause, row["cause"]) << e.situation;
        EXPECT_EQ(e.progress, row["progress"]) << e.situation;
        EXPECT_EQ("", row["slot"]) << e.situation << ": a slot is named only with --keep";
    }
    EXPECT_EQ("2", rows["quit_restart"]["runs"]);
    EXPECT_TRUE(is_empty_dir(scratch)) << "slots and homes are removed";
    rmdir(scratch);
}

TEST(Rehearsal, RefusesWhatItCannotRunWithAReason) {
    int status = -1;
    std::string out = run(VMHARBOR_BIN_DIR "/vmharbor-rehearse /nonexistent/project 2>&1", status);
    EXPECT_EQ(2, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("/nonexistent/project/vbox_job.xml: No such file or directory"))
        << out;

    out = run(VMHARBOR_BIN_DIR "/vmharbor-rehearse --only no_such_situation " VMHARBOR_SOURCE_DIR
                               "/docs/examples/my_project 2>&1",
              status);
    EXPECT_EQ(2, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("--only names no situation")) << out;
    EXPECT_NE(std::string::npos, out.find("quit_restart")) << "the usage lists the situations: " << out;

    out = run(VMHARBOR_BIN_DIR "/vmharbor-rehearse --bin /nonexistent " VMHARBOR_SOURCE_DIR
                               "/docs/examples/my_project 2>&1",
              status);
    EXPECT_EQ(2, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("/nonexistent/vmharbor is missing")) << out;
}

}  // namespace
