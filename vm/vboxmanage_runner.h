// Runs VBoxManage command lines through the shell and derives a result code
// from what they print. Every VirtualBox command of the program goes through
// run_vboxmanage; only vbm_popen starts a process.
#ifndef VMHARBOR_VM_VBOXMANAGE_RUNNER_H
#define VMHARBOR_VM_VBOXMANAGE_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

// VirtualBox result codes that callers treat specially. They have the top bit
// set, so as signed ints they are negative.
const int CODE_SESSION_LOCKED = static_cast<int>(0x80bb0007u);
const int CODE_SERVICE_START_FAILED = static_cast<int>(0x80080005u);
const int CODE_RPC_SERVER_UNAVAILABLE = static_cast<int>(0x800706bau);
// The Linux codes of the same two events (NS_ERROR_CALL_FAILED: the service
// went away; NS_ERROR_FACTORY_NOT_REGISTERED: it could not be created). The
// command runner reports them as CODE_RPC_SERVER_UNAVAILABLE and
// CODE_SERVICE_START_FAILED.
const int CODE_CALL_FAILED = static_cast<int>(0x800706beu);
const int CODE_FACTORY_NOT_REGISTERED = static_cast<int>(0x80040154u);

// Returns the value in double quotes, with every backslash, double quote,
// dollar sign and backquote preceded by a backslash, so that /bin/sh hands
// the value to VBoxManage byte for byte. Every name, path, rule or text that
// goes into a command line passes through here.
std::string shell_quote(const std::string& value);

// Runs one complete command line (standard error merged into standard
// output), fills output with everything it printed and returns 0, the
// result code of vbm_result_code, or -108
// when no shell could be started. The exit status of a normal end is not
// consulted. A command that runs past the time limit of its kind
// (vm/command_limits.h) is stopped with its process group and gives -182
// (timeout); one that prints more than MAX_COMMAND_OUTPUT_BYTES is stopped
// and gives -118 (buffer overflow); one that a signal ended gives -125
// (caught signal). In these three cases a line "[vmharbor: ...]" saying so
// ends the output. The command runs with LC_ALL=C.UTF-8 (where that locale is
// missing, another UTF-8 locale's character set with C's texts, and C only
// when the host has no UTF-8 locale) so that the texts searched for stay in
// English and VirtualBox 7 prints them at all.
int vbm_popen(const std::string& command_line, std::string& output);

// The result code a command's output shows: CODE_RPC_SERVER_UNAVAILABLE when
// the output names RPC_S_SERVER_UNAVAILABLE or NS_ERROR_CALL_FAILED,
// CODE_SERVICE_START_FAILED when it says "Failed to create the VirtualBox
// object!", else the VirtualBox code printed in hexadecimal after the first
// "(0x" (its Linux service codes mapped as above), else 0. vbm_popen's verdict.
int vbm_result_code(const std::string& output);

// The locale for the commands: C.UTF-8 or C.utf8 where this system has them,
// else the first UTF-8 locale of host_locales that it has (English ones
// first), else "C".
std::string pick_command_locale(const std::vector<std::string>& host_locales);
// The locales "locale -a" lists, and those in the directories of LOCPATH.
std::vector<std::string> host_locale_names();
// The shell assignments that put a command under that locale: LC_ALL for the
// C locales; for another, its character set alone (LC_CTYPE), the texts and
// numbers of C.
std::string command_locale_assignments(const std::string& name);
// Test seam: locales that pick_command_locale takes as missing; nullptr for none.
void set_missing_locales_for_testing(const std::vector<std::string>* names);

// Prefixes "VBoxManage -q " to arguments (which holds the full command line
// on return), runs it, retries transient failures (and every failure with
// retry_failures) up to five times with a growing pause (slept on `clock`), and logs the final
// failure under label when log_error is set. A command stopped for its time
// limit or its output is not tried again: it would only hang or flood again.
// log_trace writes the replay and trace records of every attempt.
int run_vboxmanage(std::string& arguments, std::string& output, const std::string& label, bool log_error,
                   bool retry_failures, bool log_trace, CLOCK& clock = system_clock());

// A command's output as the task log shows it: whole up to a few KiB; a
// longer one (a command that printed without end) as its first and last
// LOGGED_OUTPUT_PART_BYTES, cut at line ends where there are any, with a line
// between them that says how many bytes were left out. The callers keep the
// whole output for their own reading.
const size_t LOGGED_OUTPUT_PART_BYTES = 4096;
std::string output_for_log(const std::string& output);

// Appends the command line to "vbox_replay.txt" in the working directory.
void append_replay_line(const std::string& command_line);

// Appends the command line to the replay file and a time-stamped record of
// command, result code and output to "vbox_trace.txt".
void append_trace_entry(const std::string& command_line, const std::string& output, int code);

// While a stop condition is set, a running command is stopped (with its process
// group, as for its time limit) as soon as the condition holds, and gives -182
// with a "[vmharbor: ...]" line saying why; no retry follows. The launch sets
// it to "the client asked to quit or is gone", so that a hung start does not
// hold the client's quit for the start's whole time limit. nullptr: none.
using vbm_stop_condition = bool (*)();
void vbm_set_stop_condition(vbm_stop_condition condition);
vbm_stop_condition vbm_current_stop_condition();

// Test seam: false makes vbm_popen wait for a command's end as on a kernel
// without process descriptors (pidfd_open), asking the shell now and then.
void set_runner_pidfd_for_testing(bool enabled);

#endif  // VMHARBOR_VM_VBOXMANAGE_RUNNER_H
