// The processes a test started under its own VirtualBox home: the stand-in's
// VM processes and any VBoxManage left waiting carry the home in their
// environment, which finds them whoever their parent is now.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// Live processes (not this one, no zombies) whose environment holds
// VBOX_USER_HOME=home; with `program`, only those whose argv[0] it is.
std::vector<pid_t> processes_of_home(const std::string& home, const std::string& program = "");

// Ends every process of the home: SIGCONT, so a stopped one dies too, then
// SIGKILL. It does not wait for them to be gone.
void end_processes_of_home(const std::string& home);

}  // namespace test_support
