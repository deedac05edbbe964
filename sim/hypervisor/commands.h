// The subcommands. Each gets the arguments after its name and returns the exit status.
#pragma once
#include <string>
#include <vector>

#include "sim/hypervisor/session.h"

namespace sim {

using Args = std::vector<std::string>;

int cmd_list(Session& s, const Args& a);
int cmd_showvminfo(Session& s, const Args& a);
int cmd_showhdinfo(Session& s, const Args& a);
int cmd_createvm(Session& s, const Args& a);
int cmd_registervm(Session& s, const Args& a);
int cmd_unregistervm(Session& s, const Args& a);
int cmd_modifyvm(Session& s, const Args& a);
int cmd_storagectl(Session& s, const Args& a);
int cmd_storageattach(Session& s, const Args& a);
int cmd_closemedium(Session& s, const Args& a);
int cmd_bandwidthctl(Session& s, const Args& a);
int cmd_sharedfolder(Session& s, const Args& a);
int cmd_startvm(Session& s, const Args& a);
int cmd_controlvm(Session& s, const Args& a);
int cmd_snapshot(Session& s, const Args& a);
int cmd_debugvm(Session& s, const Args& a);

// Shared helpers of the commands.
bool parse_on_off(const std::string& v, bool& out);
bool parse_uint(const std::string& v, long long& out);
// Registers (opens) an image file if it is not known yet; returns null and prints the
// VirtualBox error when the file is missing or a hard disk with its UUID is registered already.
// A medium already registered under that path is returned as it is; otherwise forced_uuid, unless
// empty, becomes a hard disk's UUID and is written into its file (storageattach --setuuid).
Medium* open_medium(Session& s, const std::string& uuid_or_path, const std::string& kind,
                    const std::string& forced_uuid = "");
// Hard disk UUIDs kept in the image file (medium_uuid.cpp). image_uuid writes fallback into a
// file without one and returns it; "" when the file cannot be read.
std::string image_uuid(const std::string& path, const std::string& fallback);
bool write_image_uuid(const std::string& path, const std::string& uuid);
// VirtualBox's access error for a registered hard disk whose file holds another UUID; "" if none.
std::string uuid_mismatch(const Session& s, const Medium& m);
// The message of commands that need a running VM, in the emulated version's form.
int not_running(Session& s, const Machine& m, const std::string& arg, bool with_period);
// The machine is stopped, but its settings cannot change in this state (saved).
int not_mutable(Session& s, const Machine& m, const std::string& file);
// An error of the session's machine object (SessionMachine, IMachine); returns 1.
int machine_error(Session& s, const std::string& text, uint32_t code, const std::string& context,
                  const std::string& file, int line);
int session_locked(Session& s, const Machine& m, const std::string& file);
// startvm on a machine that already has its VM process: the session is taken.
int launch_locked(Session& s, const Machine& m);
// The first attached hard disk or DVD image, in boot order and then controller and port order,
// that `wanted` accepts; "" if none.
std::string first_boot_medium(const Session& s, const Machine& m, bool (*wanted)(const std::string& path));
// The fields of a NAT port-forwarding rule "name,proto,hostip,hostport,guestip,guestport", split
// at every comma (a well-formed rule has six).
std::vector<std::string> nat_rule_fields(const std::string& rule);
// Reads the VM process's report (position and counters) for a running machine.
bool current_position(Session& s, const Machine& m, GuestPosition& pos);
// Ends the VM process, waiting until it is gone.
void end_vm_process(Session& s, Machine& m);
// A command whose progress object failed: the progress line, the failure state, then the error.
int progress_failure(Session& s, const std::string& headline, const std::string& text,
                     const std::string& comp, const std::string& iface);
std::string os_description(const std::string& id);
// Writes the first adapter's limit for the VM process (vm_runtime.h, read_net_limit).
void publish_net_limit(const Session& s, const Machine& m);
bool canonical_os_type(const std::string& id, std::string& canonical);

}  // namespace sim
