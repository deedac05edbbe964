// How long one VBoxManage command may run and how much it may print. A
// command that runs past its limit, or prints without end, is stopped with its
// whole process group, so a hung VirtualBox cannot hold the task (and the
// client's quit or abort) for ever.
#ifndef VMHARBOR_VM_COMMAND_LIMITS_H
#define VMHARBOR_VM_COMMAND_LIMITS_H

#include <cstddef>
#include <string>

enum class COMMAND_KIND {
    QUERY,         // --version, list, showvminfo, showhdinfo, debugvm, snapshot ... list
    CHANGE,        // configuration and the quick controls: modifyvm, storageattach, controlvm pause, ...
    LONG_RUNNING,  // startvm, snapshot take/delete/restore/restorecurrent, controlvm savestate
};

struct COMMAND_LIMITS {
    double query_seconds = 60;
    double change_seconds = 300;
    double long_running_seconds = 1200;
    // The runner's first pause before it tries a failed command again; the back-off doubles it.
    double first_retry_pause_seconds = 1;
};

// What a command's output may grow to; beyond it the command is stopped.
const size_t MAX_COMMAND_OUTPUT_BYTES = 1024 * 1024;

// The kind of a command line, with or without the "VBoxManage -q " prefix.
COMMAND_KIND command_kind(const std::string& command_line);

// The VBoxManage command a line runs, as a volunteer would name it: the first
// word after the options ("showvminfo"), with the subcommand of controlvm and
// snapshot ("controlvm savestate", "snapshot take").
std::string command_name(const std::string& command_line);

// The time limit in force for a command line of that kind.
double command_time_limit(const std::string& command_line);

// The limits in force.
const COMMAND_LIMITS& command_limits();

// Test seam: replaces the limits; nullptr restores the defaults. Only tests and
// the test build of the program call this.
void set_command_limits_for_testing(const COMMAND_LIMITS* limits);

#endif  // VMHARBOR_VM_COMMAND_LIMITS_H
