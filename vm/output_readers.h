// What the controller reads from the output of its VBoxManage queries, as
// plain functions of the text (and the runner's result), so each reading can
// be tried on any output without running VBoxManage.
#ifndef VMHARBOR_VM_OUTPUT_READERS_H
#define VMHARBOR_VM_OUTPUT_READERS_H

#include <string>

// "showvminfo --machinereadable": true and the state named by VMState="...",
// only when the value is complete (its closing quote is there) and not empty:
// an output cut short names no state.
bool vm_state_in_listing(const std::string& output, std::string& state);

// The checks of "list hostinfo"; each failing one has its own log lines.
struct HOST_INFO_CHECKS {
    bool empty = false;                  // nothing printed at all
    bool no_processor_count = false;     // no "Processor count:" line
    bool kernel_module_missing = false;  // the vboxdrv warning
    bool ready() const { return !empty && !no_processor_count && !kernel_module_missing; }
};
HOST_INFO_CHECKS check_host_info(const std::string& output);

// The version as "--version" printed it, in the text the controller keeps
// ("VirtualBox VboxManage Interface (Version: ...)"). The version is the first
// line that starts with "x.y.z"; VBoxManage may print warnings before it (a
// user name that does not match the effective user), which go to `other_lines`.
// Without such a line the whole output, without line ends, is the version.
std::string hypervisor_version_text(const std::string& output, std::string& other_lines);
std::string hypervisor_version_text(const std::string& output);
// The kept version text names a version later than major.minor.release;
// false when no "x.y.z" can be read from it.
bool version_text_newer_than(const std::string& version_text, int major, int minor, int release);

// A listing's value for a key ("list systemproperties", "list bridgedifs"):
// the trimmed rest of the first line holding it. 0, or E_NOT_FOUND when the
// key is missing (value unchanged) or its value is empty (value emptied).
int listing_value(const std::string& output, const std::string& key, std::string& value);

// "Maximum guest CPU count" of "list systemproperties"; 0 when it is missing
// or no whole positive count.
int most_guest_cpus_listed(const std::string& output);

// "list extpacks" shows the extension pack with its remote-desktop module
// (named "Oracle VM VirtualBox Extension Pack" up to 7.0, "Oracle VirtualBox
// Extension Pack" from 7.1 on).
bool extension_pack_listed(const std::string& output);

// "showhdinfo" with result rc described the image without an error (an entry
// whose file now holds another UUID counts as described).
bool disk_listed_as_registered(int rc, const std::string& output);

// The verdict on "showvminfo <name>" with result rc: 0 when VirtualBox knows
// the VM by that name, E_NOT_FOUND when it does not, E_TIMEOUT for a query
// that timed out, else rc with `unexpected` set (the output is worth a log).
int registration_verdict(int rc, const std::string& output, const std::string& vm_name, bool& unexpected);

// VirtualBox refused to register (or open) a hard disk because a hard disk
// of the same UUID is registered at another path ("Cannot register the hard
// disk '<path>' {<uuid>} because a hard disk '<other path>' with UUID
// {<uuid>} already exists"): true, with that other path.
bool hard_disk_uuid_clash(const std::string& output, std::string& other_path);

#endif  // VMHARBOR_VM_OUTPUT_READERS_H
