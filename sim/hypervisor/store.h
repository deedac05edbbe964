// The state file and its lock in the VirtualBox user home.
#pragma once
#include <string>

#include "sim/hypervisor/model.h"

namespace sim {

// Blocks until this process holds the home's lock; returns the descriptor (or -1).
int lock_home(const std::string& home);
void unlock_home(int fd);
// Loads <home>/sim-state.txt; a missing file gives a fresh state and sets created.
bool load_state(const std::string& home, State& state, bool& created, std::string& problem);
bool save_state(const std::string& home, const State& state);

}  // namespace sim
