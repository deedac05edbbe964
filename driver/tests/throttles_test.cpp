#include "driver/throttles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include "driver/monitor.h"
#include "platform/procs.h"

namespace {

TEST(Throttles, CpuCapFromPreference) {
    const struct {
        double preference;
        int percent;
    } cases[] = {{0, 100}, {0.5, 1}, {1, 1}, {50, 50}, {75.9, 75}, {100, 100}};
    for (const auto& c : cases) EXPECT_EQ(cpu_throttle_percent(c.preference), c.percent) << c.preference;
}

TEST(Throttles, NetworkLimitIsTheSmallerNonZeroRate) {
    const struct {
        double up, down, rate;
    } cases[] = {{0, 0, 0}, {2048, 0, 2048}, {0, 4096, 4096}, {8192, 4096, 4096}, {1024, 4096, 1024}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(network_rate_limit(c.up, c.down), c.rate) << c.up << " " << c.down;
    }
}

TEST(Pacing, APassSleepsTheRestOfItsSecondAndCountsItsRealLength) {
    const struct {
        double duration, sleep;
    } sleeps[] = {
        {0.25, 0.75},  // a quick pass sleeps the rest of its second
        {1.0, 0},
        {3.5, -2.5},  // a slow pass does not sleep
        {-4, 1},      // the clock went back
        {61, 1},      // the host was asleep
    };
    for (const auto& c : sleeps) EXPECT_DOUBLE_EQ(pass_sleep_time(c.duration), c.sleep) << c.duration;

    const struct {
        double length, counted;
    } counts[] = {
        {1.012, 1.012},  // a pass whose sleep overran counts the overrun, so elapsed time keeps to the clock
        {0.97, 0.97},
        {3.5, 3.5},
        {60, 60},
        {-3, 1},
        {62, 1},
    };
    for (const auto& c : counts) EXPECT_DOUBLE_EQ(pass_length_counted(c.length), c.counted) << c.length;
}

void ignore_alarm(int) {}

// Real sleeps, cut short every 0.1 s by an interval timer as in the running
// program: a pass lasts at least its second and counts no more than it really took.
TEST(Pacing, APassNeverEndsEarlyNorCountsMoreThanItTook) {
    struct sigaction action = {};
    action.sa_handler = ignore_alarm;
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval every_tick = {};
    every_tick.it_value.tv_usec = 100000;
    every_tick.it_interval.tv_usec = 100000;
    setitimer(ITIMER_REAL, &every_tick, nullptr);
    for (double begun_ago : {0.0, 0.4, -4.0}) {  // -4: the clock went back during the pass
        double start = wall_time();
        double counted = end_pass(start - begun_ago);
        double took = wall_time() - start;
        EXPECT_GE(took, begun_ago > 0 ? 1 - begun_ago : 1) << begun_ago;
        if (begun_ago >= 0) {
            EXPECT_GE(counted, 1) << begun_ago;
            EXPECT_LE(counted, took + begun_ago + 1e-6) << begun_ago;  // rounding of the two differences
        } else {
            EXPECT_EQ(counted, 1);
        }
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace
