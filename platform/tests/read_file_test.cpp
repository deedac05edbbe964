#include "platform/errors.h"
#include "platform/files.h"

#include "platform/tests/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1000 bytes whose every byte tells its own offset.
std::string numbered_bytes() {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += static_cast<char>('A' + i % 50);
    return s;
}

TEST(ReadFileString, WholeHeadAndTail) {
    SCRATCH_DIR dir;
    const std::string content = numbered_bytes();
    std::string path = dir.write("log", content);
    struct {
        // A max_len of 0 expects the whole file, whichever end is asked for. A limit equal to the
        // 1000 bytes, or above them, also expects all of it.
        size_t max_len;
        bool tail;
        std::string expected;
    } cases[] = {
        {0, false, content},
        {0, true, content},
        {100, true, content.substr(900)},
        {100, false, content.substr(0, 100)},
        {1000, true, content},
        {5000, false, content},
    };
    for (const auto& c : cases) {
        // The old text must be gone afterwards, so a read that appended to out would fail each
        // case.
        std::string out = "stale";
        EXPECT_EQ(0, read_file_string(path.c_str(), out, c.max_len, c.tail));
        EXPECT_EQ(c.expected, out) << "max " << c.max_len << " tail " << c.tail;
    }
}

TEST(ReadFileString, KeepsNulBytesAndFollowsLinks) {
    SCRATCH_DIR dir;
    // The explicit length 5 is needed: built from the literal alone, the string would end at the
    // NUL and hold just "ab".
    std::string content("ab\0cd", 5);
    std::string path = dir.write("binary", content);
    ASSERT_EQ(0, symlink(path.c_str(), dir.file("link").c_str()));
    std::string out;
    EXPECT_EQ(0, read_file_string(dir.file("link").c_str(), out));
    EXPECT_EQ(content, out);
}

TEST(ReadFileString, MissingAndUnreadableFiles) {
    SCRATCH_DIR dir;
    std::string out = "stale";
    EXPECT_EQ(E_NOT_FOUND, read_file_string(dir.file("missing").c_str(), out));
    EXPECT_EQ("", out);

    std::string locked = dir.write("locked", "secret");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    // mkdtemp makes the directory with mode 0700. Opening it to others lets the unprivileged user
    // reach the file, so the failure comes from the file's own mode 0 and gives E_FOPEN, not
    // E_NOT_FOUND.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    // As root the lambda runs in a forked child, which hands back just an exit status. Both
    // conditions are therefore folded into one bool instead of using EXPECT macros inside.
    EXPECT_TRUE(run_unprivileged([&] {
        std::string text = "stale";
        return read_file_string(locked.c_str(), text) == E_FOPEN && text.empty();
    }));
}

}  // namespace
