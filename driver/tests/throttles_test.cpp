#include "driver/throttles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <signal.h>
#include <sys/time.h>

#include "driver/monitor.h"
#include "platform/clock.h"
#include "driver/outside_numbers.h"
#include "job/vbox_job.h"
#include "xml/app_init_data.h"
#include "platform/procs.h"

namespace {

TEST(Throttles, CpuCapFromPreference) {
    const struct {
        double preference;
        int percent;
    } cases[] = {{0, 100}, {0.5, 1}, {1, 1}, {50, 50}, {75.9, 75}, {100, 100}};
    for (const auto& c : cases) EXPECT_EQ(cpu_throttle_percent(c.preference), c.percent) << c.preference;
}

// A preference that is no number or out of range is bounded (with a warning) before it
// becomes an int: 1e308 reached VBoxManage as -2147483648.
TEST(Throttles, PreferencesOutOfRangeAreBounded) {
    const double nan = std::nan("");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_throttle_percent(nan), 100);
    EXPECT_EQ(cpu_throttle_percent(1e308), 100);
    EXPECT_EQ(cpu_throttle_percent(-HUGE_VAL), 1);
    APP_INIT_DATA init_data;
    init_data.global_prefs.max_bytes_sec_up = 1e308;
    EXPECT_EQ(network_throttle_kilobytes(init_data), 2147483647);
    init_data.global_prefs.max_bytes_sec_up = nan;
    init_data.global_prefs.max_bytes_sec_down = -4096;
    EXPECT_EQ(network_throttle_kilobytes(init_data), -1) << "no limit";
    init_data.global_prefs.max_bytes_sec_down = 99999999999;
    EXPECT_EQ(network_throttle_kilobytes(init_data), 97656249);
    std::string log = testing::internal::GetCapturedStderr();
    for (const char* warning :
         {"WARNING: cpu_usage_limit is not a number", "WARNING: cpu_usage_limit of 1e+308",
          "WARNING: max_bytes_sec_up of 1e+308", "WARNING: max_bytes_sec_up is not a number",
          "WARNING: max_bytes_sec_down of -4096"}) {
        EXPECT_NE(log.find(warning), std::string::npos) << warning << "\n" << log;
    }
    EXPECT_EQ(log.find("max_bytes_sec_down of 1e+11"), std::string::npos) << "within range: " << log;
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
        {0.25, 0.75},               // a quick pass sleeps the rest of its second
        {1.0, 0},     {3.5, -2.5},  // a slow pass does not sleep
        {-4, 1},                    // the clock went back
        {61, 1},                    // the host was asleep
    };
    for (const auto& c : sleeps) EXPECT_DOUBLE_EQ(pass_sleep_time(c.duration), c.sleep) << c.duration;

    const struct {
        double length, counted;
    } counts[] = {
        {1.012, 1.012},  // a pass whose sleep overran counts the overrun, so elapsed time keeps to the clock
        {0.97, 0.97},   {3.5, 3.5}, {60, 60}, {-3, 1}, {62, 1},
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
        double counted = end_pass(system_clock(), start - begun_ago);
        double took = wall_time() - start;
        // Clock readings near 1.8e9 s differ from the true time by up to a few 1e-7 s once
        // subtracted: a pass that ends at the very microsecond of its deadline may read as that
        // much short of it.
        const double rounding = 1e-6;
        EXPECT_GE(took, (begun_ago > 0 ? 1 - begun_ago : 1) - rounding) << begun_ago;
        if (begun_ago >= 0) {
            EXPECT_GE(counted, 1 - rounding) << begun_ago;
            EXPECT_LE(counted, took + begun_ago + rounding) << begun_ago;
        } else {
            EXPECT_EQ(counted, 1);
        }
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

TEST(OutsideNumbers, JobFileNumbersAreBounded) {
    VBOX_JOB job;
    job.memory_size_mb = std::nan("");
    job.job_duration = std::nan("");
    job.minimum_checkpoint_interval = -60;
    job.pf_guest_port = 70000;
    job.pf_host_port = 8080;
    testing::internal::CaptureStderr();
    check_job_numbers(job);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(job.memory_size_mb, 0);
    EXPECT_DOUBLE_EQ(job.job_duration, 0) << "a NaN duration sent a fraction done of nan";
    EXPECT_DOUBLE_EQ(job.minimum_checkpoint_interval, 0);
    EXPECT_EQ(job.pf_guest_port, 65535);
    EXPECT_EQ(job.pf_host_port, 8080);
    for (const char* warning :
         {"WARNING: memory_size_mb is not a number; 0 is used instead.",
          "WARNING: job_duration is not a number", "WARNING: minimum_checkpoint_interval of -60",
          "WARNING: pf_guest_port of 70000 is out of range (0 to 65535); 65535 is used instead."}) {
        EXPECT_NE(log.find(warning), std::string::npos) << warning << "\n" << log;
    }
    EXPECT_EQ(log.find("pf_host_port"), std::string::npos) << log;

    job.minimum_checkpoint_interval = std::nan("");
    testing::internal::CaptureStderr();
    check_job_numbers(job);
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(job.minimum_checkpoint_interval, 600) << "the default interval";

    // What the reader makes of 1e400 and of a port beyond int: their bounds, with the warning.
    job.memory_size_mb = HUGE_VAL;
    job.pf_host_port = 2147483647;
    testing::internal::CaptureStderr();
    check_job_numbers(job);
    log = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(job.memory_size_mb, MOST_MEMORY_MB);
    EXPECT_EQ(job.pf_host_port, 65535);
    EXPECT_NE(log.find("WARNING: memory_size_mb of inf is out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: pf_host_port of 2.14748e+09 is out of range (0 to 65535)"),
              std::string::npos)
        << log;
}

}  // namespace
