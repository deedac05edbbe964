// Fixture for the job description tests: the test runs in a fresh slot
// directory with standard error captured, so log lines can be checked.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"

class JobSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_dir_ = cwd;
        char pattern[] = "/tmp/vmharbor-job-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        slot_ = pattern;
        ASSERT_EQ(chdir(slot_.c_str()), 0);
        capture_.reset(new test_support::StderrCapture());
    }

    void TearDown() override {
        log_text();
        if (chdir(previous_dir_.c_str()) != 0) ADD_FAILURE() << "cannot leave the slot";
        std::string command = "chmod -R u+rwx '" + slot_ + "' && rm -rf '" + slot_ + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << slot_;
    }

    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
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

    std::string slot_;

private:
    std::string previous_dir_;
    std::unique_ptr<test_support::StderrCapture> capture_;
};
