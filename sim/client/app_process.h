#pragma once
// Starting the application and finding the processes it leaves.

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `command` with `dir` as its working directory, as the leader of a new process group,
// with default signal handling. -1 and a reason when it cannot be started (also when exec
// fails: the child reports that through a pipe before it ends).
pid_t start_application(const std::vector<std::string>& command, const std::string& dir, std::string& error);

// A child that only waits to be killed, and dies with the client; its pid can stand for the
// client's own process in the init data. -1 on failure.
pid_t start_stand_in_process();

// Every living descendant of this process except `spare` (the client is a child subreaper, so
// processes that detached from the application are among them).
std::vector<int> client_descendants(pid_t spare);

// The command line of a process, blanks between the arguments, or "?" when it is gone.
std::string process_command(int pid);

// True while a process group has members.
bool group_alive(pid_t group);
