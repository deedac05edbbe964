// Grows a VM log to a given size with lines of the kind VirtualBox writes, so
// the benchmark can watch a task whose log is already large.
#pragma once

#include <string>

// Appends whole lines to `path` (in 1 MB writes, with O_APPEND so the VM
// process's own lines stay whole) until the file is at least `size` bytes.
// False when the file cannot be opened or written.
bool grow_log_to(const std::string& path, long long size);

// The VM log of the one VM in the slot: <slot>/<vm folder>/Logs/VBox.log, or "".
std::string find_vm_log(const std::string& slot);
