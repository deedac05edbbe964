// One invocation of the stand-in: its arguments, the emulated version, the faults that act on
// it and the loaded state, plus the output and error helpers every command uses.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/hypervisor/model.h"

namespace sim {

struct Version {
    int major = 6, minor = 1, build = 50;
    std::string text = "6.1.50r161033";
    bool at_least(int a, int b, int c) const {
        if (major != a) return major > a;
        if (minor != b) return minor > b;
        return build >= c;
    }
};

// What the fault rules that matched this invocation ask for (faults.cpp).
struct FaultEffects {
    bool no_processor_count = false, vboxdrv_warning = false, user_warning = false, no_process_id = false;
    bool ignore = false, extpack = false, stale_vm = false;
    bool cut_state = false, aborted_saved = false;
    std::string shown_state;  // showvminfo: this VMState in place of the machine's
    std::string hold_state;   // the machine reports this busy state for hold_seconds after the command
    double hold_seconds = 0;
    double delay_seconds = -1;  // the time of a slow command; below 0: the default
    double hang_seconds = 0, starting_seconds = 0, restoring_seconds = 0;
    std::string start_error, stale_vm_uuid;
    // Failure of the whole command: "", "fail", "rpc", "empty", "die" or "flood". "rpc" carries the
    // code of the form asked for: CALL_FAILED (Linux, the default) or RPC_UNAVAILABLE (Windows).
    std::string failure;
    uint32_t failure_code = 0;
    int die_signal = 0;
};

struct Session {
    std::string home, cwd;
    std::vector<std::string> args;  // argv[1] ...
    std::string command;            // first argument after the global options
    std::vector<std::string> rest;  // arguments after the command
    Version version;
    FaultEffects faults;
    // How long after a VM process ended its machine's session stays locked (the unlock-lag fault).
    double unlock_lag_seconds = 0.5;
    State state;
    bool state_dirty = false;
    std::set<std::string> machine_files;  // UUIDs whose machine file must be written again

    std::string path(const std::string& file) const { return home + "/" + file; }
};

// Output, unbuffered so that stdout and stderr keep their order in a merged pipe.
void out(const std::string& text);
void err(const std::string& text);
// From now on out and err print nothing (VirtualBox 7 under a locale that is not UTF-8).
void lose_output();

// VirtualBox's result code names and descriptions.
std::string code_name(uint32_t code);
std::string code_description(uint32_t code);

constexpr uint32_t OBJECT_NOT_FOUND = 0x80bb0001, INVALID_VM_STATE = 0x80bb0002, VM_ERROR = 0x80bb0003,
                   FILE_ERROR = 0x80bb0004, INVALID_OBJECT_STATE = 0x80bb0007, XML_ERROR = 0x80bb000a,
                   OBJECT_IN_USE = 0x80bb000c, FAILURE = 0x80004005, INVALID_ARG = 0x80070057,
                   ACCESS_DENIED = 0x80070005, SERVER_EXEC_FAILURE = 0x80080005, RPC_UNAVAILABLE = 0x800706ba,
                   CALL_FAILED = 0x800706be, FACTORY_NOT_REGISTERED = 0x80040154;

struct ApiError {
    std::string text;  // may hold several lines
    uint32_t code = FAILURE;
    std::string component = "VirtualBox", interface_name = "IVirtualBox";
    bool callee = true;   // false for errors that come from a progress object
    std::string context;  // empty: no Context line
    std::string file = "VBoxManageMisc.cpp";
    int line = 500;
};

// Prints the error block and returns the exit status 1.
int api_error(Session& s, const ApiError& e);
// Component names gained a "Wrap" suffix in 5.0.
std::string component(const Session& s, const std::string& base);
// A plain error message without a result code; returns 1.
int plain_error(const std::string& message);
// A syntax error in the style of the emulated version; recorded in the syntax-error file.
// Returns the exit status 2.
int syntax_error(Session& s, const std::string& message, bool unknown_option = false);
void record_syntax_error(Session& s, const std::string& message);
void print_progress();
// A line in VBoxSVC.log.
void service_log(Session& s, const std::string& text);
// Timestamped line in a VM's VBox.log (time since the VM process started).
void vm_log_line(const Machine& m, const std::string& text);
std::string elapsed_stamp(double seconds);

// Lookups.
Machine* find_machine(Session& s, const std::string& name_or_uuid);
int machine_not_found(Session& s, const std::string& arg, const std::string& file, int line);
Medium* find_medium(Session& s, const std::string& uuid_or_path);
// The path of the registered medium with this UUID, "" when there is none.
std::string medium_path(const Session& s, const std::string& uuid);
// Marks the state and the machine's own file as changed.
void touch(Session& s, Machine& m);
void set_machine_state(Session& s, Machine& m, const std::string& state);
// The state VirtualBox reports, with "starting"/"restoring" while a fault keeps it there.
std::string reported_state(const Machine& m);
// Running, paused or in guru meditation: a VM process lives and holds the machine's session.
bool is_online(const Machine& m);
// The state as VirtualBox's console messages name it: "Running", "Paused", "GuruMeditation", ...
std::string console_state_name(const Machine& m);

// Machine files (machine_file.cpp).
bool write_machine_file(const State& state, const Machine& m);
bool read_machine_file(const std::string& path, Machine& m, std::vector<Medium>& media, std::string& problem);

}  // namespace sim
