#include "driver/vm_setup.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "job/vbox_job.h"
#include "job/wrapper_log.h"
#include "driver/outside_numbers.h"
#include "driver/shared_exchange.h"
#include "driver/shared_files.h"
#include "driver/task.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "vm/snapshot_listing.h"
#include "vm/vbox_vm.h"
#include "xml/app_init_data.h"

namespace {

const char* const SHARED_DIR = "shared";

void make_shared_directory() {
    if (zarvo_path_exists(SHARED_DIR)) {
        if (!zarvo_is_dir(SHARED_DIR)) wrapper_log("ERROR: 'shared' exists but is not a directory.");
        return;
    }
    int rc = zarvo_make_dir(SHARED_DIR);
    if (rc) wrapper_log("ERROR: couldn't created shared directory: %s.", zarvo_error_text(rc));
}

void copy_files_to_shared(const VBOX_JOB& job) {
    for (const std::string& name : job.copy_to_shared) {
        // A file that fails is logged and the loop goes on with the next one.
        int rc = copy_into_shared(name);
        if (rc == 1) continue;  // the copy of an earlier process stays
        if (rc == 0) {
            wrapper_log("Successfully copied '%s' to the shared directory.", name.c_str());
        } else {
            wrapper_log("Failed to copy '%s' to the shared directory.", name.c_str());
        }
    }
}

// The stem "vm_image" with number 3 and extension "vdi" gives "vm_image_3.vdi"; names over 255
// characters are cut.
std::string numbered_file(const char* stem, int number, const char* extension) {
    char name[256];
    snprintf(name, sizeof(name), "%s_%d.%s", stem, number, extension);
    return name;
}

}  // namespace

void prepare_shared_directory(const VBOX_JOB& job) {
    if (!job.enable_shared_directory) return;
    make_shared_directory();
    copy_files_to_shared(job);
}

void assign_vm_names(VBOX_BASE& vm, const APP_INIT_DATA& init_data, const COMMAND_LINE& options,
                     bool standalone) {
    vm.vm_base_name = "zarvo_";
    vm.disk_image_file = "vm_image.vdi";
    if (standalone) {
        vm.vm_base_name += "standalone";
        vm.vm_description = "standalone";
        if (vm.enable_floppyio) vm.floppy_image_file = "vm_floppy.img";
    } else {
        // The name depends on the result name alone, cut to 16 characters of its hash, so its
        // length stays fixed however long the result name is.
        vm.vm_base_name += md5_string(std::string(init_data.result_name)).substr(0, 16);
        vm.vm_description = init_data.result_name;
        // Index 0 keeps the plain "vm_image.vdi" set above.
        if (options.image_index) vm.disk_image_file = numbered_file("vm_image", options.image_index, "vdi");
        if (vm.enable_floppyio) vm.floppy_image_file = numbered_file("vm_floppy", init_data.slot, "img");
    }
    if (vm.enable_cache_disk) vm.cache_disk_file = "vm_cache.vdi";
    if (vm.enable_isocontextualization) vm.iso_image_file = "vm_isocontext.iso";
}

void size_vm(VBOX_BASE& vm, const APP_INIT_DATA& init_data, const COMMAND_LINE& options) {
    double client_ncpus = checked_number("ncpus", init_data.ncpus, 0, MOST_CPUS, 0);
    double cpus = 1;
    if (client_ncpus > 1.0 || options.ncpus_override > 1.0) {
        cpus = std::ceil(options.ncpus_override ? options.ncpus_override : client_ncpus);
    }
    // VirtualBox refuses a VM with more CPUs than it gives a guest at most, and
    // that refusal would end the task for good.
    if (vm.most_guest_cpus > 0) cpus = checked_number("ncpus", cpus, 1, vm.most_guest_cpus, 1);
    vm.vm_cpu_count = std::to_string(static_cast<int>(cpus));
    if (vm.memory_size_mb > 1.0 || options.memory_override_mb > 1.0) {
        double memory = options.memory_override_mb ? options.memory_override_mb : vm.memory_size_mb;
        vm.memory_size_mb = std::ceil(memory);
    }
}

void restore_run_state(TASK& task) {
    VBOX_CHECKPOINT saved;
    int rc = saved.parse();
    bool usable = saved.keep_usable_values();
    // A first run has no file: everything starts at zero. Without it, a VM an earlier
    // process left behind says that the file was lost.
    bool first_run =
        rc == E_FOPEN && !zarvo_path_exists(CHECKPOINT_FILENAME) && !task.vm.machine_file_exists();
    if (rc && !first_run) {
        wrapper_log(
            "WARNING: Checkpoint file '%s' cannot be used (%d); the times it lost are taken from the "
            "VM's snapshot and the client.",
            CHECKPOINT_FILENAME, rc);
    }
    task.run.checkpoint_lost = (rc && !first_run) || !usable;
    task.run.resume_from(saved);
    // A zero port (first run) lets the controller pick a free one at creation;
    // a resumed run keeps the ports it had.
    task.vm.pf_host_port = saved.webapi_port;
    task.vm.remote_desktop_port = saved.remote_desktop_port;
}

namespace {

// A time the client gives, if it is one: finite and within the program's bound.
double client_seconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 && seconds <= LONGEST_SECONDS ? seconds : 0;
}

// The checkpoint file was lost or damaged: what it lost is taken from what else records how
// far the task got, so that neither count falls back to 0. Elapsed time from the name of the
// snapshot the VM goes on from (or, where the job takes no snapshots, the client's elapsed
// time); CPU time from what the client was told.
void recover_lost_times(TASK& task, const std::string& snapshot) {
    RUN_STATE& run = task.run;
    VBOX_CHECKPOINT recovered = run.checkpoint;
    double seconds = 0;
    std::string elapsed_source;
    if (snapshot_elapsed_seconds(snapshot, seconds)) {
        elapsed_source = "snapshot '" + snapshot + "'";
    } else if (task.vm.disable_automatic_checkpoints) {
        seconds = client_seconds(task.init_data.starting_elapsed_time);
        elapsed_source = "the client";
    }
    if (seconds > recovered.elapsed_time) recovered.elapsed_time = seconds;
    double cpu = client_seconds(task.init_data.wu_cpu_time);
    if (cpu > recovered.cpu_time) recovered.cpu_time = cpu;
    recovered.fraction_done = 0;
    run.resume_from(recovered);
    wrapper_log("NOTE: Going on with an elapsed time of %f s (%s) and a CPU time of %f s (the client).",
                run.elapsed_time, elapsed_source.empty() ? "none recorded" : elapsed_source.c_str(),
                run.current_cpu_time);
}

}  // namespace

bool plan_restore(TASK& task) {
    RUN_STATE& run = task.run;
    bool restore = run.current_cpu_time > 0;
    if (run.checkpoint_lost) {
        std::string snapshot;
        bool has_snapshot = task.vm.current_snapshot_name(snapshot);
        restore = restore || has_snapshot;
        recover_lost_times(task, has_snapshot ? snapshot : std::string());
    }
    if (restore && !task.vm.disable_automatic_checkpoints) hold_fraction_done_file(task.vm);
    return restore;
}

// A job_duration of 0 means no limit. The comparison is strict: with a limit of 3600, a task at
// exactly 3600 may still go on.
bool time_limit_used_up(const TASK& task) {
    return task.vm.job_duration && task.run.elapsed_time > task.vm.job_duration;
}
