// vmharbor-check: what it is asked, what it finds, and how it says so.
#pragma once

#include <string>
#include <vector>

#include "checker/job_text.h"
#include "checker/reader_trace.h"

enum class SEVERITY { WARNING, ERROR };

struct FINDING {
    int line;  // from 1
    SEVERITY severity;
    std::string message;
};

// What the task's command line and the host would give the job.
struct CHECK_OPTIONS {
    // vmharbor's own command line as the app version gives it (--trickle, --ncpus,
    // --memory_size_mb, --vmimage, --register_only, and whatever else it holds);
    // check_command_line reads it as vmharbor does into the fields below.
    std::vector<std::string> task_arguments;
    double ncpus = 0;            // --ncpus: the CPUs the client gives the task
    double memory_override = 0;  // --memory_size_mb
    int image_index = 0;         // --vmimage N: the disk image is vm_image_N.vdi
    double trickle_period = 0;   // --trickle
    bool register_only = false;  // --register_only
    double host_memory_mb = 0;   // --host-memory, else VBoxManage's, else unknown
    int host_cpus = 0;           // --host-cpus, else VBoxManage's, else unknown
    bool json = false;
    bool strict = false;  // --strict: a near miss of a known element name is an error
};

// A file the task needs in its slot, and the element that asks for it
// ("vbox_job" for the disk image).
struct SHIPPED_FILE {
    std::string element;
    std::string name;
};

struct CHECK_REPORT {
    std::string file;  // the job file as named on the command line
    std::vector<FINDING> findings;
    std::vector<std::string> summary;  // what the task will do, in plain words
    std::vector<SHIPPED_FILE> files;   // what must be in the slot beside the job
    bool read = false;                 // the job reader took the file
};

// Checks the job file at path (a slot or project directory names its
// vbox_job.xml) and describes the task.
CHECK_REPORT check_job(const std::string& path, const CHECK_OPTIONS& options);
// 0 clean, 1 warnings, 2 errors.
int exit_status(const CHECK_REPORT& report);

// The parts of check_job, each adding its findings (line 0: the command line).
void check_command_line(CHECK_OPTIONS& options, std::vector<FINDING>& out);
void check_encoding(const JOB_TEXT& text, std::vector<FINDING>& out);
void check_document(const JOB_TEXT& text, const READER_RUN& run, std::vector<FINDING>& out);
void check_reader_notes(const JOB_TEXT& text, const READER_RUN& run, const CHECK_OPTIONS& options,
                        std::vector<FINDING>& out);
void check_repeats(const JOB_TEXT& text, std::vector<FINDING>& out);
// vmharbor's own replacement of numbers it cannot use (NaN, out of range).
void check_replaced_numbers(const JOB_TEXT& text, VBOX_JOB& job, std::vector<FINDING>& out);
void check_values(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                  std::vector<FINDING>& out);
void check_triggers(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                    std::vector<FINDING>& out);
// Names of files in "shared" that vmharbor refuses at start-up, by vmharbor's own rule.
void check_shared_names(const JOB_TEXT& text, const VBOX_JOB& job, std::vector<FINDING>& out);
// What vmharbor drops without a word: elements after </vbox_job>, entities it keeps as they are.
void check_dropped(const JOB_TEXT& text, size_t read_up_to, std::vector<FINDING>& out);
// Where the reference guest's agent.conf (guest/build.sh) lies beside the job: its file names
// and needs against the job's.
void check_reference_guest(const JOB_TEXT& text, const VBOX_JOB& job, const std::string& directory,
                           std::vector<FINDING>& out);
// The files the app version or the task must put into the slot.
std::vector<SHIPPED_FILE> files_to_ship(const VBOX_JOB& job, const CHECK_OPTIONS& options);
void check_files(const JOB_TEXT& text, const VBOX_JOB& job, const CHECK_OPTIONS& options,
                 const std::string& directory, std::vector<FINDING>& out);
std::vector<std::string> describe_task(const VBOX_JOB& job, const CHECK_OPTIONS& options);

// Line of the last element of that name (the one that counts), else the
// root's line (for what is missing), else 1.
int line_of_element(const JOB_TEXT& text, const std::string& name);
// True when the file has an element of that name.
bool has_element(const JOB_TEXT& text, const std::string& name);

// VirtualBox's OS type ids.
const std::vector<std::string>& known_os_types();
// Fills what the options leave unknown from `VBoxManage list hostinfo`, when
// VirtualBox is installed.
void ask_virtualbox_for_host(CHECK_OPTIONS& options);

std::string text_report(const CHECK_REPORT& report);
std::string json_report(const CHECK_REPORT& report);
