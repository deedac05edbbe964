// What VirtualBox keeps about machines and media, as the stand-in stores it.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Where a guest script stands: the index of the next line to run and its variables.
struct GuestPosition {
    long line = 0;
    std::vector<std::pair<std::string, std::string>> vars;
};

struct StorageController {
    std::string name, bus, model;
    int port_count = 0;
    bool host_io_cache = true, bootable = true;
};

struct Attachment {
    std::string controller;
    int port = 0, device = 0;
    std::string type;    // hdd, dvddrive, fdd
    std::string medium;  // medium UUID; empty for an empty drive
};

struct BandwidthGroup {
    std::string name, type;  // type: Disk or Network
    long long limit = 0;     // bytes per second
};

struct SharedFolder {
    std::string name, host_path;
    bool readonly = false, automount = false;
};

struct Snapshot {
    std::string uuid, parent, name, description;
    long long time_ms = 0;
    bool online = false;  // taken with a running, paused or saved machine
    GuestPosition position;
    std::vector<Attachment> attachments;  // the machine's media when it was taken
};

struct Machine {
    std::string uuid, name, dir, ostype;
    std::map<std::string, std::string> settings;  // showvminfo keys: memory, cpus, nic1, ...
    std::map<int, std::vector<std::string>>
        nat_rules;  // per adapter: "name,tcp,hostip,hostport,guestip,guestport"
    std::vector<StorageController> controllers;
    std::vector<Attachment> attachments;
    std::vector<BandwidthGroup> bandwidth_groups;
    std::vector<SharedFolder> shared_folders;
    std::vector<Snapshot> snapshots;  // in creation order
    std::string current_snapshot;

    std::string state = "poweroff";  // poweroff, running, paused, saved, aborted
    long long state_change_ms = 0;
    int pid = 0;                       // VM process while running or paused
    unsigned long long pid_start = 0;  // its start time, against reused process ids
    long long started_us = 0;          // wall time of the VM process start (log time stamps)
    std::string busy_state;            // starting or restoring, reported until busy_until_ms
    long long busy_until_ms = 0;
    long long session_ended_ms = 0;  // when the VM process last let the session go (it unlocks with a lag)
    GuestPosition saved;             // position kept by a saved state
    std::string state_file;          // saved-state file while saved

    std::string file() const { return dir + "/" + name + ".vbox"; }
    std::string log_dir() const { return dir + "/Logs"; }
    std::string setting(const std::string& key) const {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    }
};

struct Medium {
    std::string uuid, kind, path;  // kind: hdd, dvd, floppy
};

struct State {
    long long service_start_ms = 0;
    std::map<std::string, int> fault_used;  // fault rule text -> times it acted
    std::vector<Machine> machines;
    std::vector<Medium> media;
};

// Serialisation as lines of quoted tokens; see state_io.cpp.
std::string format_state(const State& state);
bool parse_state(const std::string& text, State& state, std::string& problem);
// One machine as record lines (no framing), used by the state file and the machine file.
std::string format_machine_records(const Machine& m);
// Applies one record line to m; false when the line is not a machine record.
bool parse_machine_record(const std::vector<std::string>& tokens, Machine& m);

}  // namespace sim
