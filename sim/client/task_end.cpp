#include "sim/client/task_end.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <fstream>

namespace {

const char* const FINISH_FILE = "zarvo_finish_called";
const char* const TEMPORARY_EXIT_FILE = "zarvo_temporary_exit";

// The first two lines of a file; false when it does not exist.
bool read_two_lines(const std::string& path, std::string& first, std::string& second) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, first);
    std::getline(in, second);
    return true;
}

}  // namespace

TASK_END read_task_end(const std::string& slot_dir) {
    TASK_END end;
    std::string first;
    if (read_two_lines(slot_dir + "/" + FINISH_FILE, first, end.finish_message)) {
        end.finish_called = true;
        end.finish_status = atoi(first.c_str());
    }
    if (read_two_lines(slot_dir + "/" + TEMPORARY_EXIT_FILE, first, end.reason)) {
        end.temporary_exit = true;
        end.delay = atoi(first.c_str());
    }
    return end;
}

void remove_task_end_files(const std::string& slot_dir, std::string& found) {
    found.clear();
    for (const char* name : {FINISH_FILE, TEMPORARY_EXIT_FILE}) {
        if (unlink((slot_dir + "/" + name).c_str()) == 0)
            found += (found.empty() ? "" : " ") + std::string(name);
    }
}
