// The guest steers the task through files it drops into the "shared"
// directory of the slot; these are the readers and handlers of those files.
// Each goes through driver/shared_files.h: only regular files count, each
// read within its bound.
#pragma once

#include <string>

struct VBOX_JOB;

bool completion_file_present(const VBOX_JOB& job);
bool temporary_exit_file_present(const VBOX_JOB& job);

// Line 1 is the exit status, an integer as atoi reads it but saturating
// instead of overflowing (0 stays 0, anything else becomes 1), line 2 the
// notice flag, the rest the message with its line ends; only the file's first
// GUEST_MESSAGE_MAX_BYTES are read. A file that cannot be read gives 0, false
// and an empty message.
void read_completion_file(const VBOX_JOB& job, int& status, bool& notice, std::string& message);
// Like the completion file, but line 1 is the restart delay in seconds, at
// most a week.
void read_temporary_exit_file(const VBOX_JOB& job, int& delay, bool& notice, std::string& message);
void remove_temporary_exit_file(const VBOX_JOB& job);

// The last line starting with a number among the whole lines of the guest's
// progress file's last FRACTION_DONE_MAX_BYTES, clamped to 0..1. A file that
// cannot be read, or holds no number there, leaves `fraction_done` unchanged.
void read_fraction_done_file(const VBOX_JOB& job, double& fraction_done);
// After a restore the guest is back at its snapshot, but the fraction-done
// file (on the host) still holds what it wrote later: from now on the file is
// passed over, leaving the fraction done as it is, until it changes.
void hold_fraction_done_file(const VBOX_JOB& job);

// A trickle trigger file is waiting in "shared".
bool trickle_trigger_waiting(const VBOX_JOB& job);
// Sends the first trickle trigger file present (in the job's order) as a
// trickle-up and deletes it: true when there was one. Only one goes per call,
// since "trickle_up.xml" holds one trickle until the client has taken it.
bool process_trickle_triggers(const VBOX_JOB& job);
// Offers each intermediate upload file present to the client once, then
// follows its upload until the client reports it done.
void process_intermediate_uploads(VBOX_JOB& job);
