// A fresh temporary slot directory that the test runs in; the previous
// working directory comes back and the slot is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class SlotDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        previous_dir_ = cwd;
        char pattern[] = "/tmp/vmharbor-slot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        slot_ = pattern;
        ASSERT_EQ(chdir(slot_.c_str()), 0);
    }

    void TearDown() override {
        if (chdir(previous_dir_.c_str()) != 0) ADD_FAILURE() << "cannot leave the slot";
        std::string command = "chmod -R u+rwx '" + slot_ + "' && rm -rf '" + slot_ + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << slot_;
    }

    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string slot_;

private:
    std::string previous_dir_;
};
