// A count kept in a small file of the slot directory across the task's
// processes (one decimal number), so that a trouble which ends each process
// in a temporary exit can be given up after a number of them in a row.
#pragma once

struct SLOT_COUNT {
    const char* file_name;  // in the slot directory
    int most;               // the count never reads as more than this
    const char* counted;    // what one count is, for the warning when it cannot be recorded

    // The count so far (0 without a file or with one that cannot be read).
    int read() const;
    // Counts one more; returns the new count.
    int count_one() const;
    // The count starts afresh.
    void clear() const;
};
