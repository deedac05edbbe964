// Asking the client to restart the task later.
#pragma once

// Writes the temporary-exit request and ends the process with status 0. If
// the request file cannot be written (a full disk), the process still ends:
// carrying on after a decision to stop would treat the VM as finished.
[[noreturn]] void exit_temporarily(int delay, const char* reason, bool notice);
