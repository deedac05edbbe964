// Wall clock, sleeping, process probes and a /proc snapshot of the process
// table used to add up the CPU time of a process tree and to signal this
// process's descendants.
#pragma once

#include <map>
#include <string>
#include <vector>

// Seconds since the epoch, microsecond resolution.
double wall_time();
// Sleeps about `seconds` (up to 0.01 s short), making up for signals that
// cut a sleep short.
void zarvo_sleep(double seconds);

// Every other process whose environment holds `entry` ("NAME=value") exactly.
std::vector<int> processes_with_environment_entry(const std::string& entry);

// Sends SIGKILL. 0, or E_KILL when kill() fails.
int kill_process(int pid);
// True unless the process is known to be gone (ESRCH). A process of another
// user exists.
bool process_exists(int pid);
// False also for a process that has ended but was not yet reaped (a zombie):
// it runs no more, whoever its parent is.
bool process_running(int pid);

constexpr int PROCESS_COMMAND_SIZE = 256;

struct PROCESS_INFO {
    int id = 0;
    int parent_id = 0;
    double swap_size = 0;         // virtual size, bytes
    double working_set_size = 0;  // resident size, bytes
    int page_fault_count = 0;     // minor + major faults
    double user_time = 0;         // seconds
    double kernel_time = 0;       // seconds
    char command[PROCESS_COMMAND_SIZE] = {};
    bool is_platform_process = false;  // this process, or "zarvo" in its command
    bool is_low_priority = false;
    std::vector<int> children;
    bool counted = false;  // scratch mark while adding up a tree
};

// Snapshot of the process table, keyed and ordered by id.
typedef std::map<int, PROCESS_INFO> PROCESS_MAP;

// Fills the map from /proc. Always 0; an unreadable /proc leaves the map
// empty and prints one line on stderr.
int procinfo_setup(PROCESS_MAP& map);
// User + kernel seconds of pid and all its descendants; 0 for an unknown pid.
double process_tree_cpu_seconds(int pid);
// Every descendant of pid (not pid itself), each once, depth first.
void collect_descendants(int pid, std::vector<int>& descendants);
// Sets the nice value of every thread of pid and of each of its descendants
// (/proc/<pid>/task): on Linux a process's priority is a thread's, so
// setpriority on the process id alone leaves threads made before it as they
// were. Returns setpriority's result for pid's own main thread (0, or -1 with
// errno); a thread or descendant that ended meanwhile is passed over.
int set_process_tree_priority(int pid, int nice_value);
// SIGCONT (resume) or SIGSTOP to every descendant of this process.
void suspend_or_resume_descendants(bool resume);
// child 0: SIGTERM to every descendant. Otherwise SIGTERM to child, wait up
// to 10 s for this process's descendants to end, then SIGTERM to all that
// remain.
void kill_descendants(int child = 0);
