// The job description read from "vbox_job.xml": what the project wants
// from this task's virtual machine.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct XML_READER;

// One port-forward rule of the job.
struct VBOX_PORT_FORWARD {
    int host_port;
    int guest_port;
    bool is_remote;  // host side listens on all interfaces
    int nports;      // number of consecutive ports the rule stands for

    VBOX_PORT_FORWARD();
    void clear();
    // Reads the inside of one port_forward element up to its end tag.
    // 0 when both ports are non-zero, else -112.
    int parse(XML_READER& xp);
};

// A file in "shared" to upload while the job runs.
struct INTERMEDIATE_UPLOAD_FILE {
    std::string file;  // relative to "shared"
    bool requested;
    bool finished;

    INTERMEDIATE_UPLOAD_FILE();
    explicit INTERMEDIATE_UPLOAD_FILE(const std::string& name);
};

struct VBOX_JOB {
    std::string os_name;
    std::string vm_disk_controller_type;
    std::string vm_disk_controller_model;
    double memory_size_mb;
    bool enable_lumo_dataformat;
    bool enable_isocontextualization;
    bool enable_cache_disk;
    bool enable_network;
    bool network_bridged_mode;
    bool enable_shared_directory;
    bool enable_floppyio;
    bool enable_remotedesktop;
    bool enable_tesk;
    bool enable_graphics_support;
    bool enable_vm_savestate_usage;
    bool disable_automatic_checkpoints;
    // Under QEMU without working KVM: the processor may be emulated (many times slower).
    bool allow_software_emulation;
    double job_duration;
    std::string fraction_done_filename;
    int pf_guest_port;
    int pf_host_port;
    std::vector<VBOX_PORT_FORWARD> port_forwards;
    double minimum_checkpoint_interval;
    std::vector<std::string> copy_to_shared;
    std::vector<std::string> trickle_trigger_files;
    std::vector<INTERMEDIATE_UPLOAD_FILE> intermediate_upload_files;
    std::string completion_trigger_file;
    std::string temporary_exit_trigger_file;

    VBOX_JOB();
    // Restores the defaults; copy_to_shared and trickle_trigger_files stay.
    void clear();
    // Reads "vbox_job.xml" of the working directory, adding to what is
    // there.  0, -108 when the file cannot be opened, -112 on a syntax error.
    int parse();
    // The same reading from a file already open (the job checker reads a
    // job file of any name this way); 0 or -112.  The file stays open.
    int parse_file(FILE* f);
};
