#include "qemu/guest_silence.h"

namespace qemu {

bool GUEST_SILENCE::look(double now, bool running) {
    double step = looked_ ? now - last_look_ : 0;
    looked_ = true;
    last_look_ = now;
    if (running && step > 0 && step <= GUEST_SILENCE_LONGEST_STEP) silent_ += step;
    if (reported_ || silent_ < GUEST_SILENCE_WARNING_SECONDS) return false;
    reported_ = true;
    return true;
}

bool GUEST_SILENCE::heard() {
    bool was_reported = reported_;
    silent_ = 0;
    reported_ = false;
    return was_reported;
}

}  // namespace qemu
