// vmharbor-triage [--csv] FILE_OR_DIR...: reads task logs ("stderr.txt",
// plain or gzip-compressed; other files are skipped) and counts how the tasks
// ended and why. Exit 0, or 2 for a command line it does not understand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "triage/triage.h"

int main(int argc, char** argv) {
    bool csv = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--csv")) {
            csv = true;
        } else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            puts("usage: vmharbor-triage [--csv] FILE_OR_DIR...\n"
                 "Reads vmharbor task logs (stderr.txt files, plain or gzip-compressed; directories are searched,\n"
                 "other files skipped) and tells how many tasks completed or ended finally or temporarily, why,\n"
                 "with the VirtualBox versions and host kinds seen for each cause and one example file.\n"
                 "  --csv   the causes as CSV, for spreadsheets");
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1]) {
            fprintf(stderr, "vmharbor-triage: unknown option %s (see --help)\n", argv[i]);
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        fputs("usage: vmharbor-triage [--csv] FILE_OR_DIR...\n", stderr);
        return 2;
    }
    TRIAGE triage = triage_files(paths);
    fputs((csv ? csv_table(triage) : text_table(triage)).c_str(), stdout);
    return 0;
}
