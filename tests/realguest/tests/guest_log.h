// What the reference guest's tasks share: the guest image and readings of the task log.
#pragma once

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

}  // namespace real_guest
