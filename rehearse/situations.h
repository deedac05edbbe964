// The situations a volunteer's host puts a task through, each a recipe for the VirtualBox
// stand-in and the substitute client.
#pragma once

#include <string>
#include <vector>

struct SITUATION {
    const char* name;                 // short and stable, for scripts and --only
    const char* words;                // what happens, for the table
    std::string faults;               // the stand-in's fault file ("" for none)
    std::vector<std::string> client;  // --set NAME=VALUE and --action WHEN:WHAT arguments
    // What the rehearsal itself does to the running task, some seconds after the VM's process
    // appeared.
    enum MISHAP { NONE, KILL_VM, LOCK_SLOT } mishap = NONE;
    double mishap_after = 0;
    const char* guest_prefix = "";  // statements run before the guest script (scripts only)
};

const std::vector<SITUATION>& rehearsal_situations();
