// A task's log ("stderr.txt") as vmharbor wrote it: one or more runs of the
// program, each from its start line to the next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TASK_LOG {
    std::string path;
    std::vector<std::string> runs;  // the text of each run, in order
};

// What is read of one log file, plain or gzip-compressed, in a bounded
// window: the whole text of a log up to LOG_WINDOW::HEAD + TAIL bytes, of a
// longer one its first HEAD and last TAIL bytes (whole lines). Line ends
// are "\n" (a CRLF log's "\r" is dropped).
struct LOG_WINDOW {
    static constexpr size_t HEAD = 2u << 20;
    static constexpr size_t TAIL = 6u << 20;
    std::string text;
    bool cut = false;     // the middle of the log was not kept
    int start_lines = 0;  // vmharbor's start lines in the whole file
};

// false when the file cannot be read.
bool read_log_window(const std::string& path, LOG_WINDOW& window);
// The text of a log as read_log_window keeps it.
bool read_log_file(const std::string& path, std::string& text);
// Splits a log into runs, each from vmharbor's start line to the next. Text
// before the first start line that holds lines of vmharbor (a log whose
// beginning was cut off, a run that stopped before its start line) is a run
// too; no runs when the text is not a vmharbor log.
std::vector<std::string> split_runs(const std::string& text);
// The length of the prefix that starts a line vmharbor (or its runtime)
// wrote: "YYYY-MM-DD HH:MM:SS (PID): ", "HH:MM:SS (PID): " or
// "DD-Mon-YYYY HH:MM:SS: "; 0 for any other line.
size_t own_line_prefix(std::string_view line);
// Every regular file under the paths given (files themselves, directories
// walked in name order).
std::vector<std::string> files_under(const std::vector<std::string>& paths);
