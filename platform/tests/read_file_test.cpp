/*
 * These tests check how files are read into strings and how a logical file name is resolved to a
 * real one. Each builds its files in its own SCRATCH_DIR, calls the function under test, then
 * compares both the return code and the output text, since a failed call must leave a defined
 * output too. Cases about file permissions go through run_unprivileged, because root can read a
 * file whatever its mode.
 */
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

TEST(ResolveSoftLink, SoftLinkFileNamesTheRealFile) {
    SCRATCH_DIR dir;
    struct {
        const char* first_line;
        const char* resolved;  // null: the name itself
    } cases[] = {
        {"<soft_link>../../projects/p/real_name</soft_link>\n", "../../projects/p/real_name"},
        {"<soft_link>  spaced &amp; coded\t</soft_link>\n", "spaced & coded"},
        {"plain data, no element\n", nullptr},
        {"", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file, logical0 to logical3, so no case reads
        // another's text.
        std::string name = dir.write("logical" + std::to_string(n++), c.first_line);
        std::string expected = c.resolved ? c.resolved : name;
        std::string out;
        EXPECT_EQ(0, resolve_soft_link(name.c_str(), out));
        EXPECT_EQ(expected, out) << c.first_line;
        char buf[1024];
        EXPECT_EQ(0, resolve_soft_link(name.c_str(), buf, sizeof(buf)));
        EXPECT_EQ(expected, buf) << c.first_line;
    }
}

TEST(ResolveSoftLink, LinksMissingFilesAndNullNames) {
    SCRATCH_DIR dir;
    // The target holds an element on purpose: if resolving went through the symbolic link, the
    // result would be "elsewhere" and not the link's own path.
    std::string target = dir.write("target", "<soft_link>elsewhere</soft_link>\n");
    std::string link = dir.file("vbox_job.xml");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    std::string out;
    EXPECT_EQ(0, resolve_soft_link(link.c_str(), out));
    EXPECT_EQ(link, out) << "a symbolic link is used as it is";

    std::string missing = dir.file("missing");
    EXPECT_EQ(0, resolve_soft_link(missing.c_str(), out));
    EXPECT_EQ(missing, out);

    // A result of "hidden" would mean the file was read after all. An unreadable file still
    // returns 0, unlike the E_FOPEN that read_file_string gives.
    std::string locked = dir.write("locked", "<soft_link>hidden</soft_link>\n");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    EXPECT_TRUE(run_unprivileged([&] {
        std::string resolved;
        return resolve_soft_link(locked.c_str(), resolved) == 0 && resolved == locked;
    })) << "an unreadable file keeps its name";

    char buf[16];
    EXPECT_EQ(E_NULL_POINTER, resolve_soft_link(nullptr, out));
    EXPECT_EQ(E_NULL_POINTER, resolve_soft_link(nullptr, buf, sizeof(buf)));
}

TEST(ResolveSoftLink, BufferFormCutsToItsSize) {
    SCRATCH_DIR dir;
    std::string name = dir.write("logical", "<soft_link>0123456789abcdef</soft_link>\n");
    // Eight bytes hold seven characters and the terminator, so "0123456789abcdef" becomes
    // "0123456". The call still returns 0, so the code does not tell the caller of the cut.
    char buf[8];
    EXPECT_EQ(0, resolve_soft_link(name.c_str(), buf, sizeof(buf)));
    EXPECT_STREQ("0123456", buf);
}

}  // namespace
