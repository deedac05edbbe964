// The guest steers the task through files it drops into the "shared"
// directory of the slot; these are the readers and handlers of those files.
#pragma once

#include <string>

struct VBOX_JOB;

// "shared/" + name.
std::string shared_path(const std::string& name);

bool completion_file_present(const VBOX_JOB& job);
bool temporary_exit_file_present(const VBOX_JOB& job);

// Line 1 is the exit status (0 stays 0, anything else becomes 1), line 2 the
// notice flag, the rest the message with its line ends. A file that cannot be
// read gives 0, false and an empty message.
void read_completion_file(const VBOX_JOB& job, int& status, bool& notice, std::string& message);
// Like the completion file, but line 1 is the restart delay in seconds as is.
void read_temporary_exit_file(const VBOX_JOB& job, int& delay, bool& notice, std::string& message);
void remove_temporary_exit_file(const VBOX_JOB& job);

// The last number in the final 32 bytes of the guest's progress file,
// clamped to 0..1. An unreadable file leaves `fraction_done` unchanged.
void read_fraction_done_file(const VBOX_JOB& job, double& fraction_done);

// Sends each trickle trigger file present as a trickle-up and deletes it.
void process_trickle_triggers(const VBOX_JOB& job);
// Offers each intermediate upload file present to the client once, then
// follows its upload until the client reports it done.
void process_intermediate_uploads(VBOX_JOB& job);
