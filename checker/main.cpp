// vmharbor-check [options] [SLOT_OR_JOB_FILE]: checks a job file before it
// ships and says what the task will do. Exit 0 clean, 1 warnings, 2 errors;
// 3 for a command line it does not understand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checker/check.h"

namespace {

const char* USAGE =
    "usage: vmharbor-check [options] [SLOT_OR_JOB_FILE] [-- VMHARBOR_ARGUMENTS...]\n"
    "Checks a job file (vbox_job.xml of the directory given, default the current one) with vmharbor's own\n"
    "job reader, tells each problem with its line, says what the task will do and which files it needs.\n"
    "  --json               one JSON object on stdout, for build scripts\n"
    "  --strict             an unknown element whose name is close to a known one is an error\n"
    "  --host-memory MB     the host's memory (default: VBoxManage list hostinfo, when installed)\n"
    "  --host-cpus N        the host's CPUs (default: the same)\n"
    "vmharbor's own options (--trickle S, --ncpus N, --memory_size_mb MB, --vmimage N, --hypervisor H,\n"
    "--register_only)\n"
    "may be given as they are, and everything after -- is the app version's command line for vmharbor:\n"
    "both are read as vmharbor reads them and checked too.\n"
    "Exit status: 0 no findings, 1 warnings only, 2 errors, 3 a command line it does not understand.\n";

bool host_value(int argc, char** argv, int& i, const char* name, double& out) {
    if (strcmp(argv[i], name)) return false;
    if (i + 1 >= argc) {
        fprintf(stderr, "vmharbor-check: %s needs a value\n%s", name, USAGE);
        exit(3);
    }
    char* end = nullptr;
    out = strtod(argv[++i], &end);
    if (!end || *end || !(out >= 0)) {
        fprintf(stderr, "vmharbor-check: %s takes a number, not '%s'\n", name, argv[i]);
        exit(3);
    }
    return true;
}

bool is_vmharbor_option(const char* argument, bool& takes_value) {
    for (const char* option : {"--trickle", "--ncpus", "--memory_size_mb", "--vmimage", "--hypervisor"}) {
        if (!strcmp(argument, option)) return takes_value = true;
    }
    takes_value = false;
    return !strcmp(argument, "--register_only");
}

}  // namespace

int main(int argc, char** argv) {
    CHECK_OPTIONS options;
    std::string target = ".";
    bool target_given = false;
    for (int i = 1; i < argc; i++) {
        double value = 0;
        bool takes_value = false;
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(USAGE, stdout);
            return 0;
        } else if (!strcmp(argv[i], "--")) {
            for (i++; i < argc; i++) options.task_arguments.push_back(argv[i]);
        } else if (!strcmp(argv[i], "--json")) {
            options.json = true;
        } else if (!strcmp(argv[i], "--strict")) {
            options.strict = true;
        } else if (host_value(argc, argv, i, "--host-memory", value)) {
            options.host_memory_mb = value;
        } else if (host_value(argc, argv, i, "--host-cpus", value)) {
            options.host_cpus = static_cast<int>(value);
        } else if (is_vmharbor_option(argv[i], takes_value)) {
            // Read later as vmharbor reads it, value and all.
            options.task_arguments.push_back(argv[i]);
            if (takes_value && i + 1 < argc) options.task_arguments.push_back(argv[++i]);
        } else if (argv[i][0] == '-' || target_given) {
            fprintf(stderr, "vmharbor-check: unexpected argument '%s'\n%s", argv[i], USAGE);
            return 3;
        } else {
            target = argv[i];
            target_given = true;
        }
    }
    ask_virtualbox_for_host(options);
    CHECK_REPORT report = check_job(target, options);
    fputs((options.json ? json_report(report) : text_report(report)).c_str(), stdout);
    return exit_status(report);
}
