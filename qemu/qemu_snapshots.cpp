// The QEMU controller's snapshots: checkpoints and the state saved on quit, each with the
// guest's memory, kept in the disk's overlay; QEMU's snapshot jobs leave the floppy channel out.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "qemu/qemu_programs.h"
#include "qemu/qemu_vm.h"
#include "qemu/share_quiesce.h"

namespace qemu {

namespace {

const char kSavedState[] = "saved_state";
const double kJobSeconds = 1200;  // a snapshot job's time limit, as a VirtualBox snapshot's

bool is_checkpoint(const std::string& tag) { return tag.compare(0, 6, "zarvo_") == 0; }

// The names of the snapshots in a "snapshots" list of QEMU's image information.
void add_names(const nlohmann::json& snapshots, std::vector<std::string>& names) {
    if (!snapshots.is_array()) return;
    for (const nlohmann::json& s : snapshots) {
        if (!qmp_text(s, "name").empty()) names.push_back(qmp_text(s, "name"));
    }
}

}  // namespace

std::vector<std::string> QEMU_VM::list_snapshots() {
    std::vector<std::string> names;
    std::string node = snapshot_devices().front();
    if (qemu_running() && qmp_.connected()) {
        QMP_REPLY reply;
        if (qmp_.execute("query-block", 10, reply) && reply.ok && reply.value.is_array()) {
            for (const nlohmann::json& device : reply.value) {
                if (!device.is_object() || !device.contains("inserted")) continue;
                const nlohmann::json& inserted = device["inserted"];
                if (!inserted.is_object() || qmp_text(inserted, "node-name") != node) continue;
                if (inserted.contains("image") && inserted["image"].is_object() &&
                    inserted["image"].contains("snapshots")) {
                    add_names(inserted["image"]["snapshots"], names);
                }
            }
        }
        return names;
    }
    std::string disk = vm_file(node == "cache0" ? "cache.qcow2" : "disk.qcow2");
    std::string output;
    if (run_program({qemu_img_program, "info", "-U", "--output=json", disk}, 60, output) != 0) return names;
    nlohmann::json info = nlohmann::json::parse(output, nullptr, false);
    if (info.is_object() && info.contains("snapshots")) add_names(info["snapshots"], names);
    return names;
}

// The snapshot jobs of QEMU 6.0 and later (snapshot-save, -load, -delete), run to their end.
int QEMU_VM::run_snapshot_job(const char* command, const std::string& tag, bool log_error) {
    std::string error;
    last_job_error_.clear();
    std::string id = "vmharbor-" + std::to_string(++job_seq_);
    std::vector<std::string> devices = snapshot_devices();
    nlohmann::json arguments = {{"job-id", id}, {"tag", tag}, {"devices", devices}};
    if (std::string(command) != "snapshot-delete") arguments["vmstate"] = devices.front();
    QMP_REPLY reply;
    if (!qmp_.execute(command, arguments, 10, reply)) {
        last_job_error_ = "QEMU did not answer";
        if (log_error) wrapper_log("Error in %s for VM: QEMU did not answer.", command);
        return E_TIMEOUT;
    }
    if (!reply.ok) {
        last_job_error_ = reply.error_text;
        if (log_error) wrapper_log("Error in %s for VM: %s", command, reply.error_text.c_str());
        return E_EXEC;
    }
    double deadline = clock->now() + kJobSeconds;
    // Looked at often at first (a checkpoint of a small guest takes a moment), then less often.
    double pause = 0.02;
    std::string status;
    for (;;) {
        if (!qmp_.execute("query-jobs", 10, reply) || !reply.ok) {
            last_job_error_ = "QEMU did not answer";
            if (log_error) wrapper_log("Error in %s for VM: QEMU did not answer.", command);
            return E_TIMEOUT;
        }
        for (const nlohmann::json& job : reply.value) {
            if (!job.is_object() || qmp_text(job, "id") != id) continue;
            status = qmp_text(job, "status");
            if (job.contains("error") && job["error"].is_string()) error = job["error"].get<std::string>();
        }
        if (status == "concluded" || status == "null" || status.empty()) break;
        if (clock->now() > deadline) {
            last_job_error_ = "the job did not end in time";
            if (log_error) wrapper_log("Error in %s for VM: the job did not end in time.", command);
            return E_TIMEOUT;
        }
        clock->sleep(pause);
        pause = std::min(pause * 2, 0.25);
    }
    qmp_.execute("job-dismiss", {{"id", id}}, 10, reply);
    last_job_error_ = error;
    if (error.empty()) return 0;
    if (log_error) wrapper_log("Error in %s for VM: %s", command, error.c_str());
    return E_EXEC;
}

// Requests the guest made through the shared folder that QEMU has taken but not answered, or
// answered since the last look: a save then could leave the restored guest waiting for ever. A
// QEMU that cannot tell (older than 7.0) is taken at its word that it may save.
bool QEMU_VM::virtio_queues_idle() {
    if (!enable_shared_directory) return true;
    for (int look = 0; look < 2; ++look) {
        QMP_REPLY reply;
        if (!qmp_.execute(SHARE_QUEUE_QUERY, share_queue_arguments("share0"), 10, reply)) return false;
        long long used = -1;
        SHARE_QUEUE state = share_queue_state(reply, &used);
        if (state != SHARE_QUEUE::IDLE) return state == SHARE_QUEUE::UNKNOWN;
        // Quiet only when no request was answered since the last look (qemu/share_quiesce.h): the
        // guest may be between its version handshake and its attach, which QEMU does not refuse.
        if (used >= 0 && used == share_used_index_) return true;
        share_used_index_ = used;
        if (look == 0) {
            // The guest runs a moment, then the second look tells whether an exchange is under way.
            qmp_.execute("cont", 10, reply);
            clock->sleep(0.1);
            qmp_.execute("stop", 10, reply);
        }
    }
    return false;
}

int QEMU_VM::save_snapshot(const std::string& tag) {
    if (!virtio_queues_idle()) return CHECKPOINT_NOT_NOW;
    int rc = run_snapshot_job("snapshot-save", tag, false);
    // QEMU refuses while the guest has its shared folder mounted.
    if (rc && last_job_error_.find("mounted in the guest") != std::string::npos) return CHECKPOINT_NOT_NOW;
    if (rc) wrapper_log("Error in create new snapshot for VM: %s", last_job_error_.c_str());
    return rc;
}

int QEMU_VM::take_snapshot(double elapsed_seconds) {
    if (disable_automatic_checkpoints) return 0;
    // A checkpoint put off is tried every pass until it is taken: said once.
    if (!said_not_now_) wrapper_log("Creating new snapshot for VM.");
    pause_vm();
    char tag[64];
    std::snprintf(tag, sizeof(tag), "zarvo_%d", static_cast<int>(elapsed_seconds));
    for (const std::string& name : list_snapshots()) {
        if (name == tag) run_snapshot_job("snapshot-delete", tag, false);
    }
    int rc = save_snapshot(tag);
    if (rc == CHECKPOINT_NOT_NOW) {
        resume_vm();
        if (!said_not_now_)
            wrapper_log("The guest is using its shared folder: the checkpoint is taken at the next pass.");
        said_not_now_ = true;
        return rc;
    }
    said_not_now_ = false;
    if (rc) return rc;
    current_snapshot_ = tag;
    resume_vm();
    poll_state(false);
    rc = delete_stale_snapshots(false);
    if (rc) return rc;
    wrapper_log("Checkpoint completed.");
    return 0;
}

int QEMU_VM::delete_stale_snapshots(bool delete_all) {
    std::vector<std::string> names = list_snapshots();
    bool running = qemu_running() && qmp_.connected();
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& tag = *it;
        if (!delete_all && (tag == current_snapshot_ || !is_checkpoint(tag))) continue;
        if (!delete_all) wrapper_log("Deleting stale snapshot.");
        int rc = 0;
        if (running) {
            rc = run_snapshot_job("snapshot-delete", tag, !delete_all);
        } else {
            std::string output;
            std::string node = snapshot_devices().front();
            rc = run_program({qemu_img_program, "snapshot", "-d", tag,
                              vm_file(node == "cache0" ? "cache.qcow2" : "disk.qcow2")},
                             300, output);
            if (rc && !delete_all)
                wrapper_log("Error in delete stale snapshot for VM: %d\nOutput:\n%s", rc, output.c_str());
            if (rc > 0) rc = E_EXEC;
        }
        if (rc) return rc;
    }
    return 0;
}

int QEMU_VM::restore_current_snapshot() {
    if (disable_automatic_checkpoints) return 0;
    wrapper_log("Restore from previously saved snapshot.");
    std::string current;
    bool saved = false;
    for (const std::string& tag : list_snapshots()) {
        if (is_checkpoint(tag)) current = tag;
        if (tag == kSavedState) saved = true;
    }
    if (current.empty()) {
        wrapper_log("The VM has no snapshot: it starts from its saved state, or afresh.");
        return 0;
    }
    // As in VirtualBox, the snapshot replaces a state saved since.
    if (saved) {
        std::string output;
        std::string node = snapshot_devices().front();
        run_program({qemu_img_program, "snapshot", "-d", kSavedState,
                     vm_file(node == "cache0" ? "cache.qcow2" : "disk.qcow2")},
                    300, output);
    }
    load_tag_ = current;
    current_snapshot_ = current;
    wrapper_log("Restore completed.");
    return 0;
}

bool QEMU_VM::has_current_snapshot() {
    for (const std::string& tag : list_snapshots()) {
        if (is_checkpoint(tag)) return true;
    }
    return false;
}

// The checkpoint a restore goes back to: the last one listed.
bool QEMU_VM::current_snapshot_name(std::string& name) {
    bool found = false;
    for (const std::string& tag : list_snapshots()) {
        if (!is_checkpoint(tag)) continue;
        name = tag;
        found = true;
    }
    return found;
}

}  // namespace qemu
