// Runs the built vmharbor-check in a directory and keeps its output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CHECKER_RUN {
    int status;  // exit status, or -1 when it did not exit normally
    std::string output;
};

inline CHECKER_RUN run_checker(const std::string& directory, const std::string& args) {
    std::string command = "cd '" + directory + "' && " VMHARBOR_BIN_DIR "/vmharbor-check " + args + " 2>&1";
    CHECKER_RUN run{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
    int status = pclose(p);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}
