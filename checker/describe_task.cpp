// What the task will do, in plain words, from the job as vmharbor read it.
#include <cmath>
#include <cstdio>

#include "checker/check.h"

namespace {

// Puts a job and the checker's options into plain sentences, one string per topic, without
// changing either. describe_task appends the lines in a fixed order: VM, devices, network, end,
// then exit, progress, trickles, uploads, checkpoints and quit, leaving out the optional ones that
// do not apply. The command line's memory size, CPU count and image number take part beside the
// job's own fields. The two helpers here shape durations and lists of file names, so that every
// line writes them alike.
std::string seconds(double s) {
    char buf[64];
    // A larger unit is used only when it comes out whole: 7200 gives "2 h", 5400 gives "90 min"
    // and 90 gives "90 s". The lower bound matters for zero, whose remainder is also zero: without
    // it 0 would print as "0 h".
    if (s >= 3600 && std::fmod(s, 3600) == 0) {
        snprintf(buf, sizeof buf, "%g h", s / 3600);
    } else if (s >= 60 && std::fmod(s, 60) == 0) {
        snprintf(buf, sizeof buf, "%g min", s / 60);
    } else {
        snprintf(buf, sizeof buf, "%g s", s);
    }
    return buf;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // An empty out marks the first name, which gets no comma. After that out holds at least a pair
    // of quotes, so even an empty name is followed by a proper separator.
    for (const std::string& name : names) out += (out.empty() ? "'" : ", '") + name + "'";
    return out;
}

}  // namespace

std::vector<std::string> describe_task(const VBOX_JOB& job, const CHECK_OPTIONS& options) {
    std::vector<std::string> lines;
    if (options.register_only)
        lines.push_back(
            "Only registers: the VM is made, removed again, and the task ends with -108 (--register_only)");
    double memory = options.memory_override ? options.memory_override : job.memory_size_mb;
    std::string cpus = options.ncpus > 0
                           ? std::to_string(static_cast<int>(std::ceil(options.ncpus))) + " CPU(s)"
                           : "as many CPUs as the client gives the task (1 unless it says more)";
    std::string image = options.image_index ? "vm_image_" + std::to_string(options.image_index) + ".vdi"
                                            : std::string("vm_image.vdi");
    std::string type = job.vm_disk_controller_type, model = job.vm_disk_controller_model;
    if (job.enable_isocontextualization && model == "PIIX4") {
        type = "sata";
        model = "IntelAHCI";
    }
    std::string disks = job.enable_isocontextualization
                            ? "boots from the ISO image 'vm_isocontext.iso' (no disk image)"
                            : "disk '" + image + "', removed from the slot when the task ends";
    char mem[64];
    snprintf(mem, sizeof mem, "%g MB", std::ceil(memory));
    lines.push_back("VM: OS type '" + job.os_name + "', " + mem + " of memory, " + cpus + "; " + disks +
                    "; on the " + type + " controller (" + model + ")");

    std::vector<std::string> devices;
    if (job.enable_floppyio) devices.push_back("a floppy image carrying the client's init data to the guest");
    if (job.enable_shared_directory)
        devices.push_back("the slot's 'shared' directory, shared with the guest" +
                          (job.copy_to_shared.empty()
                               ? std::string()
                               : " (copied in at start: " + joined(job.copy_to_shared) + ")"));
    if (job.enable_cache_disk && job.enable_isocontextualization)
        devices.push_back("a second disk 'vm_cache.vdi'");
    if (job.enable_remotedesktop) devices.push_back("a remote desktop server on a free host port");
    if (job.enable_graphics_support) devices.push_back("graphics status written on every pass");
    std::string device_line = "Devices: ";
    for (size_t i = 0; i < devices.size(); i++) device_line += (i ? "; " : "") + devices[i];
    lines.push_back(devices.empty() ? "Devices: none beyond the disk" : device_line);

    if (!job.enable_network) {
        lines.push_back("Network: none");
    } else {
        std::string net = std::string("Network: ") + (job.network_bridged_mode ? "bridged" : "NAT") +
                          "; traffic is counted and stops while the client suspends network use";
        if (job.pf_guest_port)
            net += "; guest port " + std::to_string(job.pf_guest_port) + " reachable on host port " +
                   (job.pf_host_port ? std::to_string(job.pf_host_port) : std::string("(a free one)"));
        for (const VBOX_PORT_FORWARD& rule : job.port_forwards)
            net += "; host port " + std::to_string(rule.host_port) + " to guest port " +
                   std::to_string(rule.guest_port) +
                   (rule.is_remote ? " (all interfaces)" : " (this host only)");
        lines.push_back(net);
    }

    std::string ends = "Ends: ";
    if (!job.completion_trigger_file.empty())
        ends += "when the guest writes shared/" + job.completion_trigger_file +
                " (a non-zero number on its first line makes the task fail)";
    if (job.job_duration > 0)
        ends += std::string(job.completion_trigger_file.empty() ? "" : ", or ") + "after " +
                seconds(job.job_duration) + " of run time";
    if (job.completion_trigger_file.empty() && job.job_duration <= 0)
        ends +=
            "when the guest powers itself off (which counts as success); a guest that keeps running runs "
            "until the client's time limit or an abort";
    lines.push_back(ends);
    if (!job.temporary_exit_trigger_file.empty())
        lines.push_back("Temporary exit: when the guest writes shared/" + job.temporary_exit_trigger_file +
                        " (the client restarts the task later)");

    if (job.job_duration > 0) {
        lines.push_back("Progress: run time over the job duration");
    } else if (!job.fraction_done_filename.empty()) {
        lines.push_back("Progress: the last number the guest writes to shared/" + job.fraction_done_filename +
                        " (0 to 1)");
    } else {
        lines.push_back("Progress: none reported until the task ends");
    }
    if (options.trickle_period > 0)
        lines.push_back("Trickles: a 'cpu_time' trickle every " + seconds(options.trickle_period) +
                        " of run time (--trickle)");
    if (!job.trickle_trigger_files.empty())
        lines.push_back("Trickles: sent each time the guest writes " + joined(job.trickle_trigger_files) +
                        " in shared");
    if (!job.intermediate_upload_files.empty()) {
        std::vector<std::string> names;
        for (const INTERMEDIATE_UPLOAD_FILE& f : job.intermediate_upload_files) names.push_back(f.file);
        lines.push_back("Uploads while running: " + joined(names) + " from shared, once each appears");
    }
    if (job.disable_automatic_checkpoints) {
        lines.push_back("Checkpoints: none (a restarted task starts its VM from the beginning)");
    } else {
        lines.push_back("Checkpoints: a VM snapshot at most every " +
                        seconds(job.minimum_checkpoint_interval) +
                        " of run time; each process delays its first by a random 0 to 599 s, so tasks that "
                        "start together do not all snapshot at once");
    }
    lines.push_back(std::string("On a quit or a lost client: the VM is ") +
                    (job.enable_vm_savestate_usage
                         ? "snapshotted and its state saved"
                         : "powered off, and the next start resumes from its last snapshot"));
    return lines;
}
