// A task's log ("stderr.txt") as vmharbor wrote it: one or more runs of the
// program, each from its start line to the next.
#pragma once

#include <string>
#include <vector>

struct TASK_LOG {
    std::string path;
    std::vector<std::string> runs;  // the text of each run, in order
};

// Reads a plain or gzip-compressed file. false when it cannot be read.
bool read_log_file(const std::string& path, std::string& text);
// Splits a log into runs; no runs when the text is not a vmharbor log (a
// run that found the slot locked has no start line but is one).
std::vector<std::string> split_runs(const std::string& text);
// Every regular file under the paths given (files themselves, directories
// walked in name order).
std::vector<std::string> files_under(const std::vector<std::string>& paths);
