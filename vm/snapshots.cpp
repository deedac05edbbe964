// Checkpoints as VirtualBox snapshots: take one (and drop the older ones),
// delete stale ones, restore the current one on the next start.
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "job/wrapper_log.h"
#include "vm/snapshot_listing.h"
#include "vm/vbox_vm.h"
#include "vm/vboxmanage_runner.h"

namespace {

// Whole seconds, truncated toward zero; values beyond int's range are clamped so that
// a damaged checkpoint cannot make the conversion undefined.
int whole_seconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (seconds <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(seconds);
}

}  // namespace

std::vector<std::string> stale_snapshot_uuids(const std::string& listing, bool delete_all) {
    std::vector<std::string> uuids;
    // Walk the listing from its last line to its first; the leading line feed gives the
    // first line a line feed in front of it as well.
    const std::string text = " \n" + listing;
    size_t end = text.rfind('\n');
    size_t start = (end == std::string::npos || end == 0) ? std::string::npos : text.rfind('\n', end - 1);
    while (start != std::string::npos) {
        const std::string line = text.substr(start, end - start);
        end = start;
        start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);

        if (line.find("does not have any snapshots") != std::string::npos) break;
        if (!delete_all && line.find('*') != std::string::npos) continue;  // the current snapshot

        static const char kUuidKey[] = "(UUID: ";
        size_t at = line.find(kUuidKey);
        if (at == std::string::npos) continue;
        size_t begin = at + sizeof(kUuidKey) - 1;
        size_t close = line.find(')', begin);
        uuids.push_back(line.substr(begin, close == std::string::npos ? std::string::npos : close - begin));
    }
    return uuids;
}

bool current_snapshot_name_listed(const std::string& listing, std::string& name) {
    if (listing.find("does not have any snapshots") != std::string::npos) return false;
    static const char kNameKey[] = "Name: ";
    static const char kUuidKey[] = " (UUID: ";
    for (size_t at = listing.find(kUuidKey); at != std::string::npos; at = listing.find(kUuidKey, at + 1)) {
        size_t line_start = listing.rfind('\n', at);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        size_t line_end = listing.find('\n', at);
        if (listing.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at).find('*') ==
            std::string::npos) {
            continue;
        }
        size_t name_at = listing.find(kNameKey, line_start);
        if (name_at == std::string::npos || name_at > at) {
            name.clear();
        } else {
            name_at += sizeof(kNameKey) - 1;
            name = listing.substr(name_at, at - name_at);
        }
        return true;
    }
    return false;
}

bool snapshot_elapsed_seconds(const std::string& name, double& seconds) {
    static const char kPrefix[] = "zarvo_";
    if (name.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) return false;
    const std::string digits = name.substr(sizeof(kPrefix) - 1);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    seconds = static_cast<double>(std::stoll(digits));
    return true;
}

bool VBOX_BASE::current_snapshot_name(std::string& name) {
    std::string command = "snapshot " + shell_quote(vm_base_name) + " list ";
    std::string output;
    if (run_vboxmanage(command, output, "enumerate snapshot(s)", false, false, true)) return false;
    // The current snapshot is the one marked with an asterisk.
    return current_snapshot_name_listed(output, name);
}

bool VBOX_BASE::has_current_snapshot() {
    std::string name;
    return current_snapshot_name(name);
}

namespace vboxmanage {

int VBOX_VM::take_snapshot(double elapsed_seconds) {
    if (disable_automatic_checkpoints) return 0;
    wrapper_log("Creating new snapshot for VM.");

    pause_vm();  // a failed pause still allows a snapshot of the running VM

    char name[32];
    snprintf(name, sizeof(name), "zarvo_%d", whole_seconds(elapsed_seconds));
    std::string command = "snapshot " + shell_quote(vm_name) + " take " + name;
    std::string output;
    int rc = run_vboxmanage(command, output, "create new snapshot", true, true, true);
    if (rc) return rc;  // the VM stays paused; the job driver decides what follows

    resume_vm();  // a VM left paused shows up in the next poll
    poll_state(false);
    rc = delete_stale_snapshots(false);
    if (rc) return rc;

    wrapper_log("Checkpoint completed.");
    return 0;
}

int VBOX_VM::delete_stale_snapshots(bool delete_all) {
    const bool log_errors = !delete_all;
    std::string command = "snapshot " + shell_quote(vm_name) + " list ";
    std::string output;
    int rc = run_vboxmanage(command, output, "enumerate snapshot(s)", log_errors, false, true);
    if (rc) return rc;

    for (const std::string& uuid : stale_snapshot_uuids(output, delete_all)) {
        wrapper_log("Deleting stale snapshot.");
        std::string del = "snapshot " + shell_quote(vm_name) + " delete " + shell_quote(uuid) + " ";
        std::string del_output;
        rc = run_vboxmanage(del, del_output, "delete stale snapshot", log_errors, false, true);
        if (rc) return rc;
    }
    return 0;
}

int VBOX_VM::restore_current_snapshot() {
    if (disable_automatic_checkpoints) return 0;
    wrapper_log("Restore from previously saved snapshot.");
    std::string command = "snapshot " + shell_quote(vm_name) + " restorecurrent ";
    std::string output;
    int rc = run_vboxmanage(command, output, "restore current snapshot", true, false, true);
    if (rc) return rc;
    wrapper_log("Restore completed.");
    return 0;
}

}  // namespace vboxmanage
