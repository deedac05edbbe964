// Clocks for tests, in place of the system clock the program is given.
#pragma once

#include <vector>

#include "platform/clock.h"
#include "platform/procs.h"

// Time that moves only when slept: a wait of minutes takes no time at all.
// Every sleep is recorded.
class FAKE_CLOCK : public CLOCK {
public:
    explicit FAKE_CLOCK(double start = 1000000) : time_(start) {}
    double now() override { return time_; }
    void sleep(double seconds) override {
        sleeps.push_back(seconds);
        if (seconds > 0) time_ += seconds;
    }
    // Moves time on without a sleep, as work that takes long would.
    void advance(double seconds) { time_ += seconds; }

    std::vector<double> sleeps;

private:
    double time_;
};

// For tests against real processes (the VBoxManage stand-in and its VM
// processes): time runs as the system's, but each sleep passes at once, as
// if it had lasted its full length. A wait still sees the processes as they
// are, look by look, but never sits out a pause (the back-off between
// retries, the clean-up pause). Every sleep is recorded in `sleeps`.
class QUICK_CLOCK : public CLOCK {
public:
    double now() override { return wall_time() + skipped_; }
    void sleep(double seconds) override {
        sleeps.push_back(seconds);
        if (seconds > 0) skipped_ += seconds;
    }

    std::vector<double> sleeps;

private:
    double skipped_ = 0;
};
