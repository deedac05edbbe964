// Whether a program started from this process would inherit a descriptor.
#pragma once

#include <cstdlib>
#include <string>

// Runs a shell, as popen() does for VBoxManage, and asks it whether the
// descriptor is open in the shell's own process.
inline bool inherited_by_child(int fd) {
    std::string command = "test -e /proc/self/fd/" + std::to_string(fd);
    return system(command.c_str()) == 0;
}
