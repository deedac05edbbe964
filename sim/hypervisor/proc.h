// Probing, signalling and starting VM processes.
#pragma once
#include <string>
#include <vector>

namespace sim {

// The process's start time in clock ticks since boot, 0 when it is gone or a zombie.
unsigned long long process_start_time(int pid);
bool process_alive(int pid, unsigned long long start);
// SIGSTOP, then waits (at most timeout seconds) until the kernel shows the process stopped, so
// that what it publishes afterwards no longer changes.
bool stop_and_wait(int pid, double timeout);
// SIGKILL, then waits (at most timeout seconds) until the process is gone.
bool kill_and_wait(int pid, unsigned long long start, double timeout);
// Starts program (with argv, argv[0] included) as a daemon: own session, descriptors 0-2 on /dev/null, all others closed, the
// given environment additions set. Returns its pid (the intermediate child is reaped), or -1.
int spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env);

}  // namespace sim
