// Tying the driver to the runtime, and the checks that decide, before any VM
// is touched, whether this host can run the task at all.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "driver/outcome.h"

class VBOX_BASE;
struct VBOX_JOB;
struct APP_INIT_DATA;

// Diagnostics first (stderr becomes "stderr.txt"), then the runtime. Without
// a client the runtime runs standalone and the task carries on.
void hook_up_runtime();

// The driver's copy of the client's init data.
void load_init_data(APP_INIT_DATA& init_data);

// Finds VirtualBox and refuses configurations and versions that cannot work;
// each failed check is a temporary exit.
OUTCOME run_startup_checks(VBOX_BASE& vm, const APP_INIT_DATA& init_data);

// True when the installed version is one known to break tasks.
bool version_is_blocked(const std::string& hypervisor_version);

// Reads "vbox_job.xml"; a job that cannot be read finishes the task with the
// reader's code.
OUTCOME read_job_description(VBOX_BASE& vm);

// The names the job gives to files in "shared", each with the element that
// gives it, in the order the start-up checks them.
std::vector<std::pair<std::string, const char*>> shared_file_names(const VBOX_JOB& job);
// Those of them that the start-up refuses (check_shared_name): the first ends
// the task with E_BAD_FILENAME. The job checker reports them all.
std::vector<std::pair<std::string, const char*>> refused_shared_names(const VBOX_JOB& job);
