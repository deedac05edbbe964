// The task log's line format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "driver/job/wrapper_log.h"
#include "driver/tests/job_test_support.h"

namespace {

class WrapperLogTest : public JobSlotTest {};

TEST_F(WrapperLogTest, PrefixesTimeAndProcessAndCountsTheMessageOnly) {
    const std::string message = "Feature: Checkpoint interval offset (42 seconds)";
    EXPECT_EQ(wrapper_log("Feature: Checkpoint interval offset (%d seconds)", 42), static_cast<int>(message.size()));
    std::string expected_prefix = "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\(" + std::to_string(getpid()) + "\\): ";
    EXPECT_TRUE(std::regex_match(log_text(), std::regex(expected_prefix + "Feature: Checkpoint interval offset \\(42 "
                                                                          "seconds\\)\n")))
        << log_text();
}

TEST_F(WrapperLogTest, NullFormatWritesNothingAndAnEmptyMessageAPrefixedLine) {
    EXPECT_EQ(wrapper_log(nullptr), 0);
    EXPECT_EQ(wrapper_log("%s", ""), 0);
    EXPECT_TRUE(std::regex_match(log_text(), std::regex("^[0-9: -]{19} \\(\\d+\\): \n")))
        << log_text();
}

TEST_F(WrapperLogTest, OnlyTheFirstLineOfAMessageCarriesThePrefix) {
    EXPECT_EQ(wrapper_log("NOTE: first\nsecond"), 18);
    EXPECT_TRUE(std::regex_match(log_text(), std::regex("^[0-9: -]{19} \\(\\d+\\): NOTE: first\nsecond\n")))
        << log_text();
}

}  // namespace
