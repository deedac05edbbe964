// The job checker and vmharbor agree: every job of the checker's corpus
// (checker/tests/corpus) is run as a whole task under the substitute client
// and the VBoxManage stand-in, with the corpus's guest (NAME.guest, else its
// vm_image.vdi) and the vmharbor options of its NAME.expect. The task must end
// as the "task" line of NAME.expect says, and that end must agree with the
// checker's verdict there (its "status" line, which the checker's corpus test
// holds to the checker's real output): a task that does not finish with 0 is
// one the checker gives an error, a job the checker passes (0 or warnings
// only) is a task that finishes with 0, and an error on a task that finishes
// with 0 must name what the job loses ("task finished 0 but: ...").
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/scenarios/tests/task_run.h"

namespace {

const std::string CORPUS = VMHARBOR_SOURCE_DIR "/checker/tests/corpus";

std::string corpus_file(const std::string& name) {
    std::ifstream in(CORPUS + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool corpus_has(const std::string& name) { return std::ifstream(CORPUS + "/" + name).good(); }

std::vector<std::string> corpus_jobs() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(CORPUS.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                names.push_back(name.substr(0, name.size() - 4));
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct EXPECTED_END {
    int checker_status = -1;
    std::string task;  // "finished <status>" or the client's outcome
    std::vector<std::string> vmharbor_arguments;
};

// vmharbor's options in the checker's arguments: those given as they are, and everything after "--".
EXPECTED_END read_expected(const std::string& job) {
    EXPECTED_END e;
    std::istringstream lines(corpus_file(job + ".expect"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("status ", 0) == 0) e.checker_status = std::stoi(line.substr(7));
        if (line.rfind("task ", 0) == 0) e.task = line.substr(5);
        if (line.rfind("args ", 0) != 0) continue;
        std::istringstream words(line.substr(5));
        std::vector<std::string> args{std::istream_iterator<std::string>(words),
                                      std::istream_iterator<std::string>()};
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--") {
                e.vmharbor_arguments.insert(e.vmharbor_arguments.end(),
                                            args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
            if (args[i] == "--host-memory" || args[i] == "--host-cpus") {
                ++i;
            } else if (args[i] == "--register_only") {
                e.vmharbor_arguments.push_back(args[i]);
            } else if (args[i] == "--trickle" || args[i] == "--ncpus" || args[i] == "--memory_size_mb" ||
                       args[i] == "--vmimage") {
                e.vmharbor_arguments.insert(e.vmharbor_arguments.end(), {args[i], args[i + 1]});
                ++i;
            }
        }
    }
    return e;
}

class CheckerAgreement : public ::testing::TestWithParam<std::string> {};

TEST_P(CheckerAgreement, TheTaskEndsAsTheCheckerSays) {
    const std::string job = GetParam();
    EXPECTED_END expected = read_expected(job);
    ASSERT_GE(expected.checker_status, 0) << job << ".expect has no status line";
    ASSERT_FALSE(expected.task.empty()) << job << ".expect has no task line";

    TaskRun run;
    run.write_slot_file("vbox_job.xml", corpus_file(job + ".xml"));
    run.write_slot_file("vm_image.vdi",
                        corpus_file(corpus_has(job + ".guest") ? job + ".guest" : "vm_image.vdi"));
    for (const char* medium : {"vm_isocontext.iso", "vm_cache.vdi"})
        run.write_slot_file(medium, corpus_file(medium));
    run.arguments = expected.vmharbor_arguments;
    // A task that never ends by itself meets the client's time limit (ample for the others on a busy machine).
    run.settings = {"time_limit=60"};
    run.run(240);

    std::map<std::string, std::string> summary = run.summary();
    std::string end =
        summary["outcome"] == "finished" ? "finished " + summary["finish_status"] : summary["outcome"];
    // "finished 0 but: ..." names what the job loses although the task succeeds.
    size_t but = expected.task.find(" but: ");
    std::string expected_end = expected.task.substr(0, but);
    EXPECT_EQ(end, expected_end) << run.log();
    if (end != "finished 0") {
        EXPECT_EQ(expected.checker_status, 2)
            << "the task ends with '" << end << "', but the checker passes the job";
    }
    if (expected.checker_status < 2) {
        EXPECT_EQ(end, "finished 0") << run.log();
        EXPECT_EQ(but, std::string::npos)
            << "the job loses something the checker does not tell: " << expected.task;
    } else if (end == "finished 0") {
        // An error on a job whose task succeeds is a false alarm unless the job loses something.
        EXPECT_NE(but, std::string::npos)
            << "the checker gives an error, yet the task succeeds and loses nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CheckerAgreement, ::testing::ValuesIn(corpus_jobs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
