// Launches that ended in a temporary exit although the client did not ask to
// stop (VirtualBox or the host failed during a launch step, or the VM never
// came online), counted in the slot across the task's processes. A task that
// never gets its VM online is given up after MAX_LAUNCH_RETRIES of them in a
// row, not restarted for ever; a VM that comes online clears the count.
#pragma once

// The count's file in the slot directory: one decimal number.
extern const char* const LAUNCH_RETRIES_FILE_NAME;

// The launch that fails after this many such exits in a row ends the task for good.
constexpr int MAX_LAUNCH_RETRIES = 5;

// The count so far (0 without a file or with one that cannot be read).
int launch_retries();

// Counts one more such exit; returns the new count.
int count_launch_retry();

// The VM came online: the count starts afresh.
void clear_launch_retries();
