// vmharbor-rehearse: runs a project's job through the situations volunteers' hosts produce, each
// in a fresh slot under the VirtualBox stand-in and the substitute client, all at once, and
// prints what became of the task in each.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rehearse/rehearsal.h"
#include "rehearse/report.h"
#include "rehearse/situations.h"

namespace {

const char* const USAGE =
    "usage: vmharbor-rehearse [--json] [--only NAME,...] [--keep] [--real-guest]\n"
    "                         [--time-limit SECONDS] [--bin DIR] PROJECT_DIR [-- VMHARBOR_ARGUMENTS...]\n"
    "Runs the job in PROJECT_DIR (vbox_job.xml and the files a task's slot starts with) through\n"
    "each situation in a fresh slot under the VirtualBox stand-in and the substitute client, and\n"
    "prints a table: situation, outcome, exit status, time, what became of the task's progress,\n"
    "and the triage's cause. --bin names the build's bin directory (default: this program's).\n"
    "Situations:\n";

// The build's bin directory: where this program is, beside vmharbor and the stand-ins.
std::string own_directory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string dir = path;
    return dir.substr(0, dir.rfind('/'));
}

bool listed(const std::string& list, const std::string& name) {
    return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

int usage(const char* problem) {
    if (problem) fprintf(stderr, "vmharbor-rehearse: %s\n", problem);
    fputs(USAGE, stderr);
    for (const SITUATION& s : rehearsal_situations()) fprintf(stderr, "  %-20s %s\n", s.name, s.words);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    REHEARSAL_SETUP setup;
    setup.bin_dir = own_directory();
    bool json = false, time_limit_given = false;
    std::string only;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--json")
            json = true;
        else if (arg == "--keep")
            setup.keep = true;
        else if (arg == "--real-guest")
            setup.real_guest = true;
        else if (arg == "--only" && has_value)
            only = argv[++i];
        else if (arg == "--bin" && has_value)
            setup.bin_dir = argv[++i];
        else if (arg == "--time-limit" && has_value) {
            char* end = nullptr;
            setup.time_limit = strtod(argv[++i], &end);
            if (!end || *end || !(setup.time_limit > 0 && setup.time_limit < 86400))
                return usage("--time-limit takes seconds, more than 0 and less than a day");
            time_limit_given = true;
        } else if (arg == "--help" || arg == "-h")
            return usage(nullptr), 0;
        else if (arg == "--") {
            ++i;
            break;
        } else if (arg.rfind("--", 0) == 0)
            return usage(("unknown option " + arg).c_str());
        else if (setup.project_dir.empty())
            setup.project_dir = arg;
        else
            return usage("one project directory only");
    }
    for (; i < argc; ++i) setup.vmharbor_arguments.push_back(argv[i]);
    if (setup.project_dir.empty()) return usage("no project directory");
    std::string job = setup.project_dir + "/vbox_job.xml";
    if (access(job.c_str(), R_OK) != 0) {
        fprintf(stderr, "vmharbor-rehearse: %s: %s\n", job.c_str(), strerror(errno));
        return 2;
    }
    // A real guest boots under emulation here: minutes, not seconds.
    if (setup.real_guest && !time_limit_given) setup.time_limit = 1800;
    for (const char* program : {"/vmharbor", "/zarvo-client", "/sim/VBoxManage"}) {
        if (access((setup.bin_dir + program).c_str(), X_OK) != 0) {
            fprintf(stderr,
                    "vmharbor-rehearse: %s%s is missing: build the project first, or name its bin "
                    "directory with --bin\n",
                    setup.bin_dir.c_str(), program);
            return 2;
        }
    }

    std::vector<const SITUATION*> chosen;
    for (const SITUATION& s : rehearsal_situations()) {
        if (only.empty() || listed(only, s.name)) chosen.push_back(&s);
    }
    if (chosen.empty()) return usage("--only names no situation");

    setup.image_time = early_checkpoint_image_time(time(nullptr));
    // Every situation at once: each spends its time waiting for a guest, not on a processor.
    std::vector<REHEARSAL_RESULT> results(chosen.size());
    std::mutex progress;
    size_t done = 0;
    std::vector<std::thread> runs;
    fprintf(stderr, "vmharbor-rehearse: %zu situations of %s, at most %.0f s each\n", chosen.size(),
            setup.project_dir.c_str(), setup.time_limit);
    for (size_t n = 0; n < chosen.size(); ++n) {
        runs.emplace_back([&, n] {
            results[n] = rehearse(*chosen[n], setup);
            std::lock_guard<std::mutex> hold(progress);
            ++done;
            const REHEARSAL_RESULT& r = results[n];
            fprintf(stderr, "vmharbor-rehearse: %zu of %zu done: %s, %s\n", done, chosen.size(),
                    r.situation.c_str(), r.skipped.empty() ? r.outcome.c_str() : "skipped");
        });
    }
    for (std::thread& t : runs) t.join();

    fputs((json ? json_report(results) : text_report(results)).c_str(), stdout);
    // A build script stops on a rehearsal that lost a task's progress or could not run.
    for (const REHEARSAL_RESULT& r : results) {
        if (r.outcome == "rehearsal_failed" || r.progress.rfind("LOST", 0) == 0 ||
            r.progress.rfind("lost", 0) == 0) {
            return 1;
        }
    }
    return 0;
}
