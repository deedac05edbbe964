// Runs vmharbor-check over each job file of corpus/: NAME.expect holds the
// exit status, the options (after the file's name, so that "-- ..." gives
// vmharbor's own command line), and exactly the findings it must print.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "checker/tests/run_checker.h"

namespace {

const std::string CORPUS = VMHARBOR_SOURCE_DIR "/checker/tests/corpus";

// A status of -1 survives only when no status line was read, which the test checks before it runs
// the checker.
struct EXPECTED {
    int status = -1;
    std::string args;
    std::vector<std::string> findings;
};

EXPECTED read_expected(const std::string& path) {
    EXPECTED e;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("status ", 0) == 0) {
            e.status = std::stoi(line.substr(7));
        } else if (line.rfind("args ", 0) == 0) {
            e.args = line.substr(5);
        } else if (line.rfind("task ", 0) == 0 || line.rfind("schema ", 0) == 0) {
            continue;  // how vmharbor ends the task (tests/scenarios: CheckerAgreement), the schema's verdict
        } else if (!line.empty()) {
            e.findings.push_back(line);
        }
    }
    return e;
}

// "file:LINE: severity: message" lines, without the file's name.
std::vector<std::string> findings_of(const std::string& output, const std::string& file) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        if (line.rfind(file + ":", 0) == 0 && line.size() > file.size() + 1 &&
            isdigit(static_cast<unsigned char>(line[file.size() + 1])))
            found.push_back(line.substr(file.size() + 1));
        // Findings about vmharbor's command line stand on no line: "-: warning: command line: ..."
        for (const char* severity : {": warning: ", ": error: "})
            if (line.rfind(file + severity, 0) == 0) found.push_back("-" + line.substr(file.size()));
        at = end + 1;
    }
    return found;
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    DIR* dir = opendir(CORPUS.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order, so sorting makes the files run in the same order on every
    // machine.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CheckerCorpus, EachJobFileGivesExactlyItsFindingsAndStatus) {
    std::vector<std::string> files = corpus_files();
    ASSERT_GE(files.size(), 10u) << "corpus not found in " << CORPUS;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::string base = file.substr(0, file.size() - 4);
        EXPECTED expected = read_expected(CORPUS + "/" + base + ".expect");
        ASSERT_GE(expected.status, 0) << base << ".expect has no status line";
        CHECKER_RUN run = run_checker(CORPUS, file + " " + expected.args);
        EXPECT_EQ(run.status, expected.status) << run.output;
        EXPECT_EQ(findings_of(run.output, file), expected.findings) << run.output;
    }
}

}  // namespace
