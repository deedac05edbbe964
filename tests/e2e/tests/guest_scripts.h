// Guest scripts for the stand-in's VMs (the disk image holds the script).
#pragma once

#include <string>

// Counts once a second, burning a little CPU each time, for a long while.
inline std::string ticking_guest(int seconds = 1000) {
    return "#!sim-guest\n"
           "set n 0\n"
           "label top\n"
           "log tick $n\n"
           "burn 0.1\n"
           "sleep 1\n"
           "add n 1\n"
           "jumplt n " +
           std::to_string(seconds) + " top\n";
}

// Runs `body` once the VM is up, then idles.
inline std::string guest_doing(const std::string& body) { return "#!sim-guest\n" + body; }
