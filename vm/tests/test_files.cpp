#include "test_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

std::string make_temp_dir(const char* tag) {
    std::string pattern = std::string("/tmp/vmharbor-") + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

bool remove_temp_dir(const std::string& dir) {
    if (dir.rfind("/tmp/vmharbor-", 0) != 0) return true;
    std::string command = "rm -rf '" + dir + "'";
    return system(command.c_str()) == 0;
}
