// Whatever the application does, the client leaves no segment, process or file outside the
// slot: a crash, a hang past the time limit, a detached child, Ctrl-C, a program that cannot
// be started.

#include <gtest/gtest.h>

#include "sim/client/tests/client_test_support.h"

using namespace client_test;

namespace {

// Text without a number gives 0, which is no child's pid.
int read_pid_file(const std::string& path) { return atoi(read_file(path).c_str()); }

}  // namespace

struct END_CASE {
    const char* name;
    std::vector<std::string> probe_args;
    std::vector<std::string> client_args;
    int exit_code;
    const char* outcome;
};

// Test names and failure messages show the case by its name.
inline void PrintTo(const END_CASE& c, std::ostream* out) { *out << c.name; }

class BadEnd : public ::testing::TestWithParam<END_CASE> {};

TEST_P(BadEnd, NothingIsLeftBehind) {
    const END_CASE& c = GetParam();
    for (const char* segment : {"sysv", "mmap"}) {
        SCOPED_TRACE(segment);
        SCRATCH_PLACE place;
        std::vector<std::string> args = {"--segment", segment, "--kill_grace", "1"};
        args.insert(args.end(), c.client_args.begin(), c.client_args.end());
        args.push_back("--");
        args.push_back(probe_program());
        args.push_back("--spawn-child");
        args.insert(args.end(), c.probe_args.begin(), c.probe_args.end());
        int rc = run_client(place, args, 60);
        auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));

        EXPECT_EQ(c.exit_code, rc);
        EXPECT_EQ(c.outcome, summary["outcome"]);
        int child = read_pid_file(place.slot_file("probe_child_pid"));
        EXPECT_GT(child, 0);
        EXPECT_TRUE(process_gone(child)) << "the detached child survived";
        EXPECT_TRUE(process_gone(atoi(summary["app_pid"].c_str())));
        EXPECT_EQ("1", summary["segment_removed"]);
        if (std::string(segment) == "sysv") {
            EXPECT_FALSE(system_v_segment_exists(atoi(summary["shm_key"].c_str())));
        } else {
            EXPECT_FALSE(exists(place.slot_file("zarvo_mmap_file")));
        }
        EXPECT_TRUE(place.strays().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadEnd,
    ::testing::Values(
        // the runtime's crash handler ends the process with 193
        END_CASE{"Crash", {"--crash-after", "1"}, {"--time_limit", "30"}, 193, "exited"},
        END_CASE{"HangPastTheTimeLimit", {"--hang"}, {"--time_limit", "3"}, 124, "time_limit"},
        END_CASE{"KilledBySignal",
                 {},
                 {"--time_limit", "30", "--action", "status+0.5:signal:KILL"},
                 128 + SIGKILL,
                 "crashed"},
        END_CASE{"FinishedButLeftAChild", {"--finish-after", "1"}, {"--time_limit", "30"}, 0, "finished"}),
    [](const ::testing::TestParamInfo<END_CASE>& info) { return info.param.name; });

TEST(Cleanup, ALeftoverProcessIsCountedAndLogged) {
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--time_limit", "30", "--kill_grace", "1", "--", probe_program(),
                                "--spawn-child", "--finish-after", "1"});
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));
    EXPECT_EQ(0, rc);
    EXPECT_EQ("1", summary["leftover_processes"]);
    int child = read_pid_file(place.slot_file("probe_child_pid"));
    EXPECT_NE(nullptr, find_line(read_log(place.slot_file("zarvo_client_log.txt")), "event",
                                 "leftover pid=" + std::to_string(child)));
}

TEST(Cleanup, InterruptEndsTheApplicationAndTheClient) {
    SCRATCH_PLACE place;
    pid_t client = start_client(place, {"--time_limit", "60", "--", probe_program()});
    ASSERT_TRUE(wait_until(
        [&] { return contains(read_file(place.slot_file("zarvo_client_log.txt")), " status_reports "); },
        20));
    kill(client, SIGINT);
    int rc = wait_client(client, 30);
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));
    EXPECT_EQ(128 + SIGINT, rc);
    EXPECT_EQ("interrupted", summary["outcome"]);
    EXPECT_TRUE(process_gone(atoi(summary["app_pid"].c_str())));
    EXPECT_FALSE(system_v_segment_exists(atoi(summary["shm_key"].c_str())));
    EXPECT_NE(nullptr, find_line(read_log(place.slot_file("zarvo_client_log.txt")), "event",
                                 "interrupted signal=" + std::to_string(SIGINT)));
}

TEST(Cleanup, AProgramThatCannotStartStillRemovesTheSegment) {
    SCRATCH_PLACE place;
    int rc = run_client(place, {"--", place.path() + "/no-such-program"});
    auto summary = read_summary(place.slot_file("zarvo_client_summary.txt"));
    EXPECT_EQ(3, rc);
    EXPECT_EQ("start_failed", summary["outcome"]);
    EXPECT_EQ("0", summary["runs"]);
    EXPECT_EQ("1", summary["segment_removed"]);
    EXPECT_FALSE(system_v_segment_exists(atoi(summary["shm_key"].c_str())));
    EXPECT_NE(nullptr, find_line(read_log(place.slot_file("zarvo_client_log.txt")), "event", "start_failed"));
}
