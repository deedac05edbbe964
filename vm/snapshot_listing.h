// Reading the output of "snapshot <vm> list": which snapshots are stale.
#ifndef VMHARBOR_VM_SNAPSHOT_LISTING_H
#define VMHARBOR_VM_SNAPSHOT_LISTING_H

#include <string>
#include <vector>

// The UUIDs (the text after "(UUID: " up to ')') of the snapshots to delete,
// walking the listing from its last line to its first: every snapshot line
// but the current one (marked '*'), which stays unless delete_all. A line
// saying the VM "does not have any snapshots" ends the walk.
std::vector<std::string> stale_snapshot_uuids(const std::string& listing, bool delete_all);

// The current snapshot's name (between "Name: " and " (UUID: " on the line
// marked '*'); false when no line is so marked.
bool current_snapshot_name_listed(const std::string& listing, std::string& name);

// The elapsed seconds a checkpoint's snapshot name carries ("zarvo_<seconds>");
// false for any other name.
bool snapshot_elapsed_seconds(const std::string& name, double& seconds);

#endif  // VMHARBOR_VM_SNAPSHOT_LISTING_H
