// Machines whose boot medium is a real bootable image (not a guest script) run under QEMU
// (qemu-system-x86_64 with its own emulation, TCG). The VM process starts QEMU as its child and
// relays its serial console into VBox.log; VBoxManage commands reach QEMU through a QMP socket
// in the machine's folder. Disks are used through qcow2 overlays kept in "<machine>/qemu/", so
// snapshots and saved states are QEMU's own (savevm/loadvm) and hold the guest's memory.
// A snapshot or saved state is kept in the guest position as the name QEMU stored it under.
#pragma once
#include <functional>
#include <string>

#include "sim/hypervisor/session.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

// The first hard disk or DVD image (boot order, then controller and port order) that holds a
// boot sector, an ISO 9660 volume or a disk image format QEMU reads; empty when there is none.
std::string find_bootable_image(const Session& s, const Machine& m);
// The image format QEMU should read a medium as, or empty for a file that is no bootable image.
std::string image_format(const std::string& path);
// Forgets the QEMU start plan of a machine that starts some other way.
void drop_qemu_start(const Session& s, const Machine& m);
// True when the VM process about to start for the machine runs QEMU.
bool has_qemu_plan(const std::string& home, const std::string& uuid);
// Removes the overlays and QEMU's files of a machine whose files are deleted.
void delete_qemu_files(const Machine& m);

// The VM process's part: runs QEMU as planned until it ends. log writes a VBox.log line.
// Returns true when the guest powered off (QEMU ended by itself with status 0).
bool run_qemu_vm(const std::string& home, const LaunchPlan& launch,
                 const std::function<void(const std::string&)>& log);

}  // namespace sim
