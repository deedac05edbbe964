// What runs a machine's guest: the scripted guest (README.md, "The guest language") or QEMU for a
// real bootable image ("Real images under QEMU"). startvm, controlvm and snapshot reach a machine
// through this one interface and never ask which of the two it is.
#pragma once
#include <memory>
#include <string>

#include "sim/hypervisor/session.h"
#include "sim/hypervisor/vm_runtime.h"

namespace sim {

class MachineEngine {
public:
    virtual ~MachineEngine() = default;
    // startvm, before the VM process starts: readies what the VM process needs (the launch plan's
    // guest script, or QEMU's start plan and overlays). restore_from: the position a start from
    // saved continues at (empty for a fresh boot). false with a problem text.
    virtual bool start(LaunchPlan& launch, const GuestPosition& restore_from, std::string& problem) = 0;
    // startvm, once the VM process runs and the machine is running.
    virtual void started() = 0;
    // The guest and its clock stand still, or go on.
    virtual bool pause(std::string& problem) = 0;
    virtual bool resume(std::string& problem) = 0;
    // Takes the guest's position (under QEMU its memory and disks, under the given name), so that a
    // later start from it continues there. ending: the VM process is ended right after (savestate),
    // so the guest may be left held; otherwise its run state is as before afterwards.
    virtual bool save(const std::string& name, bool ending, GuestPosition& position,
                      std::string& problem) = 0;
    // The cable of network adapter (1-based) goes in or out.
    virtual bool set_link(int adapter, bool up, std::string& problem) = 0;
    // Ends the guest before its VM process is ended; returns once it is gone.
    virtual void power_off() = 0;
    // Forgets a snapshot saved by save(), while the machine runs or not.
    virtual void delete_snapshot(const std::string& name) = 0;
};

// The engine that a start of m would use: QEMU when its boot medium is a real bootable image and
// no guest script, else the scripted guest.
std::unique_ptr<MachineEngine> engine_to_start(Session& s, Machine& m);
// The engine behind a machine as it is now (running, paused, or stopped with its last start's files).
std::unique_ptr<MachineEngine> engine_of(Session& s, Machine& m);

// The two engines (scripted_machine.cpp, qemu_machine.cpp).
std::unique_ptr<MachineEngine> scripted_engine(Session& s, Machine& m, const std::string& script_path);
std::unique_ptr<MachineEngine> qemu_engine(Session& s, Machine& m, const std::string& boot_image);

}  // namespace sim
