// Whether a running guest has gone silent: no line on its serial console and no file written in
// the shared folder for a long time, which is how a hung guest looks from outside. The task log
// says so once per silence, however long it lasts, and again only after the guest has been heard
// from and gone silent again; nothing else changes (the task goes on, the guest may only be
// thinking). Only time the guest ran counts: a paused VM, and a host that slept, are not silent.
#ifndef VMHARBOR_QEMU_GUEST_SILENCE_H
#define VMHARBOR_QEMU_GUEST_SILENCE_H

namespace qemu {

// Seconds of silence of a running guest before the log says it may be hung.
constexpr double GUEST_SILENCE_WARNING_SECONDS = 600;
// A step between two looks longer than this (the host slept, the clock was set) is not counted.
constexpr double GUEST_SILENCE_LONGEST_STEP = 60;

class GUEST_SILENCE {
public:
    // A look at time now. running: the guest could have spoken since the last look (the VM is
    // online and not paused), so the time between counts. true once, when the silence reaches
    // GUEST_SILENCE_WARNING_SECONDS.
    bool look(double now, bool running);
    // The guest said something: the silence ends. true when it had been reported.
    bool heard();
    // Seconds of the silence so far, counted while the guest ran.
    double silent_seconds() const { return silent_; }

private:
    bool looked_ = false;
    double last_look_ = 0;
    double silent_ = 0;
    bool reported_ = false;
};

}  // namespace qemu

#endif  // VMHARBOR_QEMU_GUEST_SILENCE_H
