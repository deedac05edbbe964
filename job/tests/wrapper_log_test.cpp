// The task log's line format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "job/wrapper_log.h"
#include "job/tests/job_test_support.h"

namespace {

class WrapperLogTest : public JobSlotTest {};

// True when line starts with "YYYY-MM-DD hh:mm:ss (<pid>): "; rest gets what follows.
bool split_prefix(const std::string& line, std::string& rest) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); i++) {
        bool digit = isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    const std::string pid_part = " (" + std::to_string(getpid()) + "): ";
    if (line.compare(shape.size(), pid_part.size(), pid_part) != 0) return false;
    rest = line.substr(shape.size() + pid_part.size());
    return true;
}

TEST_F(WrapperLogTest, PrefixesTimeAndProcessAndCountsTheMessageOnly) {
    const std::string message = "Feature: Checkpoint interval offset (42 seconds)";
    EXPECT_EQ(wrapper_log("Feature: Checkpoint interval offset (%d seconds)", 42),
              static_cast<int>(message.size()));
    std::string rest;
    ASSERT_TRUE(split_prefix(log_text(), rest)) << log_text();
    EXPECT_EQ(rest, message + "\n");
}

TEST_F(WrapperLogTest, NullFormatWritesNothingAndAnEmptyMessageAPrefixedLine) {
    EXPECT_EQ(wrapper_log(nullptr), 0);
    EXPECT_EQ(wrapper_log("%s", ""), 0);
    std::string rest;
    ASSERT_TRUE(split_prefix(log_text(), rest)) << log_text();
    EXPECT_EQ(rest, "\n");
}

TEST_F(WrapperLogTest, OnlyTheFirstLineOfAMessageCarriesThePrefix) {
    EXPECT_EQ(wrapper_log("NOTE: first\nsecond"), 18);
    std::string rest;
    ASSERT_TRUE(split_prefix(log_text(), rest)) << log_text();
    EXPECT_EQ(rest, "NOTE: first\nsecond\n");
}

}  // namespace
