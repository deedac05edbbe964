// When a guest's silence is reported: a story of looks (one a second, as the monitoring loop
// polls), each case told as steps, against the times of the reports it gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qemu/guest_silence.h"

namespace {

struct STEP {
    char kind;  // 'r': running, 'p': paused, a look a second for `seconds`; 'h': heard; 'j': clock jump
    double seconds;
};

// The times (seconds from the start) of the reports, and "heard again" as a negative time.
std::vector<double> run(const std::vector<STEP>& steps) {
    qemu::GUEST_SILENCE silence;
    std::vector<double> reports;
    double now = 0;
    silence.look(now, true);
    for (const STEP& s : steps) {
        if (s.kind == 'h') {
            if (silence.heard()) reports.push_back(-now);
            continue;
        }
        if (s.kind == 'j') {
            now += s.seconds;
            if (silence.look(now, true)) reports.push_back(now);
            continue;
        }
        for (int i = 0; i < static_cast<int>(s.seconds); ++i) {
            now += 1;
            if (silence.look(now, s.kind == 'r')) reports.push_back(now);
        }
    }
    return reports;
}

TEST(GuestSilence, IsReportedOncePerSilence) {
    struct Case {
        const char* name;
        std::vector<STEP> steps;
        std::vector<double> reports;
    };
    const Case cases[] = {
        {"silent for an hour: one report, at ten minutes", {{'r', 3600}}, {600}},
        {"heard just before: no report", {{'r', 599}, {'h', 0}, {'r', 599}}, {}},
        {"heard after a report, then silent again: reported again",
         {{'r', 700}, {'h', 0}, {'r', 600}},
         {600, -700, 1300}},
        {"paused time is no silence", {{'r', 300}, {'p', 3000}, {'r', 299}}, {}},
        {"paused, then running on", {{'r', 300}, {'p', 3000}, {'r', 300}}, {3600}},
        {"a pause after the report brings no second one", {{'r', 600}, {'p', 100}, {'r', 3000}}, {600}},
        {"a host asleep (a long step) and a clock set back are not counted",
         {{'r', 300}, {'j', 7200}, {'j', -3600}, {'r', 299}},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.steps), c.reports) << c.name;
    }
}

TEST(GuestSilence, CountsOnlyTheTimeTheGuestRan) {
    qemu::GUEST_SILENCE silence;
    silence.look(100, true);
    silence.look(130, true);
    silence.look(190, false);
    silence.look(200, true);
    EXPECT_DOUBLE_EQ(silence.silent_seconds(), 40);
    EXPECT_FALSE(silence.heard());
    EXPECT_DOUBLE_EQ(silence.silent_seconds(), 0);
}

}  // namespace
