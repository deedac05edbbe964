#pragma once
// What an application process leaves in the slot when it ends: "zarvo_finish_called" for a
// finished task, "zarvo_temporary_exit" for one to be restarted after a delay.

#include <string>

struct TASK_END {
    bool finish_called = false;
    int finish_status = 0;
    std::string finish_message;  // second line, empty when none
    bool temporary_exit = false;
    int delay = 0;
    std::string reason;  // second line, empty when none
};

TASK_END read_task_end(const std::string& slot_dir);
// Removes both files; names the ones it found in `found` (blank separated).
void remove_task_end_files(const std::string& slot_dir, std::string& found);
