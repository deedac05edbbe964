#pragma once
// The client's script: what to do to the application, and when.

#include <string>

struct ACTION {
    double at = 0;                  // seconds
    bool after_status = false;      // `at` counts from the first status report of the current run
    bool after_checkpoint = false;  // `at` counts from the first report of a checkpoint (once)
    std::string verb;               // suspend, quit, set, signal, ...
    std::string argument;           // what follows the verb's ':' (may be empty)
    std::string text;               // WHAT as written, for the log
    bool done = false;              // timed actions fire once
    int fired_in_run = 0;           // status-relative actions fire once per run
};

// Reads "WHEN:WHAT" (or "WHEN WHAT"). False and a reason for an unknown verb, a missing or
// stray argument, or a WHEN that is not a number of seconds, "status+N" or "checkpoint+N".
bool parse_action(const std::string& written, ACTION& out, std::string& error);
