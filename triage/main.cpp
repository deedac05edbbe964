// vmharbor-triage [--csv | --tasks [--json]] FILE_OR_DIR...: reads task logs
// ("stderr.txt", plain or gzip-compressed; other files are skipped) and
// counts how the tasks ended and why, or lists each task log with how it
// ended. Exit 0, or 2 for a command line it does not understand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "triage/triage.h"

int main(int argc, char** argv) {
    bool csv = false, tasks = false, json = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--csv")) {
            csv = true;
        } else if (!strcmp(argv[i], "--tasks")) {
            tasks = true;
        } else if (!strcmp(argv[i], "--json")) {
            json = true;
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            puts(
                "usage: vmharbor-triage [--csv | --tasks [--json]] FILE_OR_DIR...\n"
                "Reads vmharbor task logs (stderr.txt files, plain or gzip-compressed; directories are "
                "searched,\n"
                "other files skipped) and tells how many tasks completed or ended finally or temporarily, "
                "why,\n"
                "with the VirtualBox versions and host kinds seen for each cause and one example file.\n"
                "Only vmharbor's own lines count, never the guest's lines it relays; a long log is read in\n"
                "its first 2 MB and last 6 MB.\n"
                "  --csv     the causes as CSV, for spreadsheets\n"
                "  --tasks   one CSV row per task log: file, outcome, cause, exit status, VirtualBox "
                "version,\n"
                "            host kind and runs, to join with a project's tables of hosts and app versions\n"
                "  --json    with --tasks: the rows as a JSON array of objects");
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1]) {
            fprintf(stderr, "vmharbor-triage: unknown option %s (see --help)\n", argv[i]);
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty() || (csv && tasks) || (json && !tasks)) {
        fputs("usage: vmharbor-triage [--csv | --tasks [--json]] FILE_OR_DIR...\n", stderr);
        return 2;
    }
    TRIAGE triage = triage_files(paths);
    std::string out = tasks ? (json ? tasks_json(triage) : tasks_csv(triage))
                      : csv ? csv_table(triage)
                            : text_table(triage);
    fputs(out.c_str(), stdout);
    return 0;
}
