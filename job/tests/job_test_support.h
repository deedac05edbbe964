// Fixture for the job description tests: the test runs in a fresh slot
// directory with standard error captured, so log lines can be checked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "tests/support/stderr_capture.h"

class JobSlotTest : public SlotDirTest {
protected:
    void SetUp() override {
        SlotDirTest::SetUp();
        capture_.reset(new test_support::StderrCapture());
    }

    void TearDown() override {
        log_text();
        SlotDirTest::TearDown();
    }

    // Everything written to standard error since the test began; capture
    // stops at the first call.
    std::string log_text() { return capture_ ? capture_->text() : ""; }

    // The log's lines without their time and process prefix.
    std::vector<std::string> log_messages() {
        std::vector<std::string> messages;
        std::istringstream in(log_text());
        std::string line;
        while (std::getline(in, line)) {
            size_t prefix_end = line.find("): ");
            messages.push_back(prefix_end == std::string::npos ? line : line.substr(prefix_end + 3));
        }
        return messages;
    }

private:
    std::unique_ptr<test_support::StderrCapture> capture_;
};
