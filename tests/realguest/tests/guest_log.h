// What the reference guest's tasks share: the guest image and readings of the task log.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace real_guest {

inline const std::string kGuestImage = std::string(VMHARBOR_GUEST_DIR) + "/guest.iso";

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
