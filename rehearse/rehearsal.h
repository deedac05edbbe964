// One rehearsal: the author's job run in a fresh slot and VirtualBox home of its own, under the
// VirtualBox stand-in and the substitute client, through one situation.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "rehearse/situations.h"

struct REHEARSAL_SETUP {
    std::string project_dir;  // holds vbox_job.xml and the files the task's slot starts with
    std::string bin_dir;      // vmharbor, zarvo-client and sim/VBoxManage
    std::vector<std::string> vmharbor_arguments;
    double time_limit = 300;  // seconds for one situation, restarts included
    bool keep = false;        // leave the slot and home for a look
    bool real_guest = false;  // the image is a real disk, booted under QEMU by the stand-in
    time_t image_time = 0;    // modification time given to the slot's vm_image.vdi; 0: its own
};

// vmharbor delays its first checkpoint by 0..599 s, drawn from the image's modification time
// and the second it starts in: a time that makes it a few seconds for whichever of the next
// three seconds vmharbor starts in lets a short rehearsal see a checkpoint. 0 if none is found.
time_t early_checkpoint_image_time(time_t now);

struct REHEARSAL_RESULT {
    std::string situation;
    std::string outcome;  // the client's: finished, temporary_exit, crashed, ...
    int exit_status = -1;
    int finish_status = 0;  // the full status given to finish, when there was one
    int runs = 0;
    std::string cause;  // the triage's cause id, "" when it names none
    std::string cause_words;
    double seconds = 0;
    std::string progress;            // "kept", "lost: ...", "-" where there was none to keep
    std::string skipped;             // why the situation did not run, or ""
    std::string slot_dir, home_dir;  // kept ones only
};

// Runs the situation and waits for it. Never throws; problems of the rehearsal itself (a
// program missing, a slot that cannot be made) come back as the outcome "rehearsal_failed".
REHEARSAL_RESULT rehearse(const SITUATION& situation, const REHEARSAL_SETUP& setup);
