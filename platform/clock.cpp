// Wall clock and an interruption-proof sleep.
#include "platform/clock.h"
#include "platform/procs.h"

#include <sys/time.h>
#include <unistd.h>

double wall_time() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1000000.0;
}

void zarvo_sleep(double seconds) {
    // The 0.1 s interval timer interrupts sleep() and usleep() all the time,
    // so the remainder is recomputed from the clock after each wake-up.
    double end = wall_time() + seconds - 0.01;
    double remaining = seconds;
    while (remaining > 0) {
        if (remaining >= 1) {
            sleep(static_cast<unsigned>(remaining));
        } else {
            usleep(static_cast<useconds_t>(static_cast<long>(remaining * 1000000) % 1000000));
        }
        remaining = end - wall_time();
    }
}

double SYSTEM_CLOCK::now() { return wall_time(); }

void SYSTEM_CLOCK::sleep(double seconds) { zarvo_sleep(seconds); }

CLOCK& system_clock() {
    static SYSTEM_CLOCK clock;
    return clock;
}
