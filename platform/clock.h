// The one clock the program's waits go by: the monitoring loop's passes, the
// wait for the VM to come online, the waits for it to stop, and the pauses
// between retries. main gives the system clock; tests give one of their own
// that moves only when slept, so that waits of minutes take no time.
#pragma once

class CLOCK {
public:
    virtual ~CLOCK() = default;
    // Seconds since the epoch.
    virtual double now() = 0;
    // Returns about `seconds` later (up to 0.01 s short).
    virtual void sleep(double seconds) = 0;
};

// wall_time and zarvo_sleep (platform/procs.h).
class SYSTEM_CLOCK : public CLOCK {
public:
    double now() override;
    void sleep(double seconds) override;
};

// The clock of a controller or a wait that was given none.
CLOCK& system_clock();
