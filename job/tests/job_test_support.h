// Fixture for the job description tests: the test runs in a fresh slot
// directory with standard error captured, so log lines can be checked.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        start_capture();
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
    std::string log_text() {
        if (saved_fd_ >= 0) {
            fflush(stderr);
            dup2(saved_fd_, 2);
            close(saved_fd_);
            saved_fd_ = -1;
            std::ifstream in(capture_path_);
            std::stringstream all;
            all << in.rdbuf();
            captured_ = all.str();
        }
        return captured_;
    }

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
    void start_capture() {
        capture_path_ = slot_ + "/.stderr";
        int fd = open(capture_path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        fflush(stderr);
        saved_fd_ = dup(2);
        dup2(fd, 2);
        close(fd);
    }

    std::string previous_dir_;
    std::string capture_path_;
    std::string captured_;
    int saved_fd_ = -1;
};
