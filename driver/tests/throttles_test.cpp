#include "driver/throttles.h"

#include <gtest/gtest.h>

#include "driver/monitor.h"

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

TEST(Pacing, ElapsedTimeCountedPerPass) {
    const struct {
        double duration, counted, sleep;
    } cases[] = {
        {0.25, 1, 0.75},  // a quick pass sleeps the rest of its second
        {1.0, 1.0, 0},
        {3.5, 3.5, -2.5},  // a slow pass counts its real length, no sleep
        {-4, 1, 1},       // the clock went back
        {61, 1, 1},       // the host was asleep
    };
    for (const auto& c : cases) {
        double sleep = 99;
        EXPECT_DOUBLE_EQ(pass_length_counted(c.duration, sleep), c.counted) << c.duration;
        EXPECT_DOUBLE_EQ(sleep, c.sleep) << c.duration;
    }
}

}  // namespace
