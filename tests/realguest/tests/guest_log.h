// What the reference guest's tasks share: the guest image and readings of the task log.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace real_guest {

inline const std::string kGuestImage = std::string(VMHARBOR_GUEST_DIR) + "/guest.iso";

// The job elements every task of the reference guest has: its memory, the shared folder and the
// floppy for the exchange, and the names of its completion and progress files.
inline std::string job_of_the_reference_guest(int checkpoint_interval) {
    return "<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n"
           "<job_duration>0</job_duration>\n"
           "<minimum_checkpoint_interval>" +
           std::to_string(checkpoint_interval) +
           "</minimum_checkpoint_interval>\n"
           "<enable_shared_directory/>\n<enable_floppyio/>\n"
           "<completion_trigger_file>done.txt</completion_trigger_file>\n"
           "<fraction_done_filename>progress.txt</fraction_done_filename>\n";
}

inline std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The numbers N of the guest's "agent: count N of M" lines, in order.
inline std::vector<int> counts_in(const std::string& text) {
    std::vector<int> counts;
    const std::string marker = "agent: count ";
    for (const std::string& line : lines_of(text)) {
        size_t at = line.find(marker);
        if (at != std::string::npos) counts.push_back(atoi(line.c_str() + at + marker.size()));
    }
    return counts;
}

// The counts a run that continues from the last checkpoint of `first_run` (a task log) may start
// with, lowest and highest. The save falls between the last "Creating new snapshot for VM." and
// the "Checkpoint completed." after it (a checkpoint the guest's shared folder puts off is taken
// some passes later), and a line or two written before it may be relayed after it. The lowest is 0
// when the guest had not counted before the checkpoint began, or there is no completed one.
inline std::pair<int, int> counts_after_checkpoint(const std::string& first_run) {
    size_t begun = first_run.rfind("Creating new snapshot for VM.");
    if (begun == std::string::npos) return {0, 0};
    size_t completed = first_run.find("Checkpoint completed.", begun);
    if (completed == std::string::npos) return {0, 0};
    std::vector<int> before = counts_in(first_run.substr(0, begun)),
                     by_end = counts_in(first_run.substr(0, completed));
    if (before.empty()) return {0, 0};
    return {before.back() + 1, by_end.back() + 3};
}

// The highest fraction done among the client's status reports.
inline double highest_fraction_done(const std::vector<std::string>& status_reports) {
    double most = 0;
    for (const std::string& status : status_reports) {
        size_t at = status.find("<fraction_done>");
        if (at != std::string::npos) most = std::max(most, atof(status.c_str() + at + 15));
    }
    return most;
}

}  // namespace real_guest
