// Following a log that another process appends to: each whole line once, from where it was
// followed, in bounded looks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qemu/log_follower.h"

namespace {

class LogFollowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/log_follower_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        path = dir + "/serial.log";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    void append(const std::string& text) { std::ofstream(path, std::ios::app | std::ios::binary) << text; }
    std::vector<std::string> look(bool expect_new, size_t max_bytes = 65536) {
        std::vector<std::string> lines;
        EXPECT_EQ(follower.take_lines([&](const std::string& line) { lines.push_back(line); }, max_bytes),
                  expect_new);
        return lines;
    }

    std::string dir, path;
    qemu::LOG_FOLLOWER follower;
};

using Lines = std::vector<std::string>;

TEST_F(LogFollowerTest, HandsOnEachWholeLineOnceFromWhereItWasFollowed) {
    follower.follow(path, 0);
    EXPECT_EQ(look(false), Lines{});  // not written yet
    append("first\nsecond");
    EXPECT_EQ(look(true), Lines{"first"});
    append(" half\n\nthird\n");
    EXPECT_EQ(look(true), (Lines{"second half", "", "third"}));
    EXPECT_EQ(look(false), Lines{});

    // Followed from its end (a QEMU of an earlier process): what was there is not handed on.
    std::string earlier = "seen by the earlier process\n";
    append(earlier);
    follower.follow(path, follower.offset() + static_cast<long long>(earlier.size()));
    append("after\n");
    EXPECT_EQ(look(true), Lines{"after"});

    // A new start's file in place of the old one, followed from its beginning.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    append("new\n");
    follower.follow(path, 0);
    EXPECT_EQ(look(true), Lines{"new"});

    follower.stop();
    append("ignored\n");
    EXPECT_EQ(look(false), Lines{});
}

TEST_F(LogFollowerTest, AFloodIsTakenInBoundedLooksAndAnEndlessLineInPieces) {
    follower.follow(path, 0);
    append(std::string(5000, 'x'));
    EXPECT_EQ(look(true), Lines{std::string(5000, 'x')});  // longer than a line is kept waiting

    std::string line(99, 'y');
    for (int i = 0; i < 3000; ++i) append(line + "\n");  // 300,000 bytes
    size_t lines = 0;
    int looks = 0;
    for (;;) {
        Lines taken;
        if (!follower.take_lines([&](const std::string& l) { taken.push_back(l); }, 65536)) break;
        ++looks;
        for (const std::string& l : taken) EXPECT_EQ(l, line);
        lines += taken.size();
    }
    EXPECT_EQ(lines, 3000u);
    EXPECT_EQ(looks, 5);  // 300,000 bytes, at most 65,536 a look
}

}  // namespace
