#include "driver/outcome.h"

OUTCOME& OUTCOME::then(END_STEP step) {
    steps.push_back(STEP{step, std::string(), 0});
    return *this;
}

OUTCOME& OUTCOME::then_log(END_STEP step, const std::string& text) {
    steps.push_back(STEP{step, text, 0});
    return *this;
}

OUTCOME& OUTCOME::then_pause(double seconds) {
    steps.push_back(STEP{END_STEP::PAUSE, std::string(), seconds});
    return *this;
}

OUTCOME go_on() { return OUTCOME(); }

OUTCOME finish(int status) {
    OUTCOME out;
    out.kind = OUTCOME::FINISH;
    out.status = status;
    return out;
}

OUTCOME temporary_exit(int delay, const char* reason, bool notice) {
    OUTCOME out;
    out.kind = OUTCOME::TEMPORARY_EXIT;
    out.delay = delay;
    if (reason) out.reason = reason;
    out.has_reason = reason != nullptr;
    out.notice = notice;
    return out;
}
