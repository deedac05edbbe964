// vmharbor-check [options] [SLOT_OR_JOB_FILE]: checks a job file before it
// ships and says what the task will do. Exit 0 clean, 1 warnings, 2 errors;
// 3 for a command line it does not understand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checker/check.h"

namespace {

// Reads the whole command line first, then fills in the host's figures, runs the check and prints
// one report, whose status becomes the exit code. Options and the target may therefore come in any
// order. Command line errors go to stderr and end with 3, so a build script reading stdout gets no
// report mixed with messages.
const char* USAGE =
    "usage: vmharbor-check [options] [SLOT_OR_JOB_FILE]\n"
    "Checks a job file (vbox_job.xml of the directory given, default the current one) with vmharbor's own\n"
    "job reader, tells each problem with its line, and says what the task will do.\n"
    "  --json               one JSON object on stdout, for build scripts\n"
    "  --ncpus N            the CPUs the client gives the task (checked against the host)\n"
    "  --memory_size_mb MB  as vmharbor's option: replaces the job's memory size\n"
    "  --vmimage N          as vmharbor's option: the disk image is vm_image_N.vdi\n"
    "  --host-memory MB     the host's memory (default: VBoxManage list hostinfo, when installed)\n"
    "  --host-cpus N        the host's CPUs (default: the same)\n"
    "Exit status: 0 no findings, 1 warnings only, 2 errors.\n";

// Returns false and leaves everything alone when the argument is another option, which lets main
// try one name after another. On a match it moves i onto the value, so that main's loop does not
// take it for the target. A missing or bad value ends the program here instead of returning.
bool value_of(int argc, char** argv, int& i, const char* name, double& out) {
    if (strcmp(argv[i], name)) return false;
    if (i + 1 >= argc) {
        fprintf(stderr, "vmharbor-check: %s needs a value\n%s", name, USAGE);
        exit(3);
    }
    char* end = nullptr;
    out = strtod(argv[++i], &end);
    // strtod stops at the first character it cannot use, so "8GB" leaves end at the G and is
    // refused. Negative numbers are refused too.
    if (!end || *end || out < 0) {
        fprintf(stderr, "vmharbor-check: %s takes a number, not '%s'\n", name, argv[i]);
        exit(3);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CHECK_OPTIONS options;
    std::string target = ".";
    // Tells a path that was typed from the default ".", so that a second path is an error and does
    // not silently replace the first.
    bool target_given = false;
    for (int i = 1; i < argc; i++) {
        double value = 0;
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(USAGE, stdout);
            return 0;
        } else if (!strcmp(argv[i], "--json")) {
            options.json = true;
        } else if (value_of(argc, argv, i, "--ncpus", value)) {
            options.ncpus = value;
        } else if (value_of(argc, argv, i, "--memory_size_mb", value)) {
            options.memory_override = value;
        } else if (value_of(argc, argv, i, "--vmimage", value)) {
            options.image_index = static_cast<int>(value);
        } else if (value_of(argc, argv, i, "--host-memory", value)) {
            options.host_memory_mb = value;
        } else if (value_of(argc, argv, i, "--host-cpus", value)) {
            options.host_cpus = static_cast<int>(value);
        } else if (argv[i][0] == '-' || target_given) {
            // Must stay behind the known options: whatever still starts with '-' here is an
            // unknown one.
            fprintf(stderr, "vmharbor-check: unexpected argument '%s'\n%s", argv[i], USAGE);
            return 3;
        } else {
            target = argv[i];
            target_given = true;
        }
    }
    // Runs after parsing because it fills in only the figures that are still unset; --host-memory
    // and --host-cpus take precedence over what VirtualBox says.
    ask_virtualbox_for_host(options);
    CHECK_REPORT report = check_job(target, options);
    fputs((options.json ? json_report(report) : text_report(report)).c_str(), stdout);
    return exit_status(report);
}
