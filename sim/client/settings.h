#pragma once
// Everything the client is told: its own settings, the init data it writes, the script and
// the application's command line.

#include <string>
#include <vector>

#include "sim/client/actions.h"
#include "xml/app_init_data.h"

struct CLIENT_SETTINGS {
    std::string slot_dir;                          // absolute after parse_command_line
    bool mapped_segment = false;                   // segment=mmap
    std::string client_pid = "self";               // self, none, helper or a number
    double time_limit = 1800;                      // seconds for the whole session
    double kill_grace = 5;                         // seconds from SIGTERM to SIGKILL
    int restarts = 0;                              // restarts allowed after temporary exits
    double restart_scale = 0.01;                   // the requested delay is scaled by this ...
    double restart_max_delay = 10;                 // ... and capped at this many seconds
    int upload_status = 0;                         // result code written into upload status files
    double wss = 0, max_wss = 0;                   // sent with each heartbeat when nonzero
    std::string log_path, summary_path, keep_dir;  // default into the slot directory
    bool echo = false;                             // log lines also on standard output
    APP_INIT_DATA init_data;                       // shm_key and client_pid are filled in at start-up
    std::vector<ACTION> actions;                   // in the order given
    std::vector<std::string> command;              // the application and its arguments

    CLIENT_SETTINGS();
};

// Applies one NAME=VALUE (a client setting or an init-data field). False and a reason for an
// unknown name or a value of the wrong kind.
bool apply_setting(CLIENT_SETTINGS& settings, const std::string& name, const std::string& value,
                   std::string& error);

// Reads a settings file: NAME=VALUE lines and action=WHEN:WHAT lines.
bool read_settings_file(CLIENT_SETTINGS& settings, const std::string& path, std::string& error);
// Reads a script file: one WHEN:WHAT per line.
bool read_script_file(CLIENT_SETTINGS& settings, const std::string& path, std::string& error);

// The whole command line. False and a reason on any mistake (also for --help, with the usage
// text as the reason and `help` set).
bool parse_command_line(int argc, char** argv, CLIENT_SETTINGS& settings, std::string& error, bool& help);

extern const char* const CLIENT_USAGE;
