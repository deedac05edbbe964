// Helpers behind the controller's log readers: a slot-directory mirror of a
// growing log file that copies only what was appended, the trimming of a
// tail to whole lines, and the time stamps of log lines.
#ifndef VMHARBOR_VM_VM_LOGS_H
#define VMHARBOR_VM_VM_LOGS_H

#include <string>

// Keeps dst byte-identical to src. While src is the same file (device and
// inode) and has only grown since the last call for dst, only the new bytes
// are appended; a first call, a replaced or shrunk source, a rewritten tail
// or a dst changed by someone else gets a whole copy. 0, E_NOT_FOUND (no
// source), E_FOPEN or E_FWRITE.
int mirror_log_file(const std::string& src, const std::string& dst);

// A tail read of at most max_bytes that came back at least max_bytes - 115
// bytes long probably starts inside a line: drop up to and including its
// first line feed so the text begins at a whole line.
void trim_tail_to_whole_lines(std::string& text, unsigned max_bytes);

// A "%d:%d:%d.%d" time stamp as hours, minutes, seconds and fraction.
struct LOG_TIME {
    int fields[4] = {0, 0, 0, 0};
};
// True when the line (text up to its line feed) begins with a complete time stamp.
bool parse_log_time(const char* line, LOG_TIME& time);
// Field-by-field comparison in order: true when a is strictly later.
bool log_time_later(const LOG_TIME& a, const int b[4]);

#endif  // VMHARBOR_VM_VM_LOGS_H
