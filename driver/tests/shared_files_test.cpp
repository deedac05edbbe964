#include "driver/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/slot_dir.h"
#include "platform/errors.h"

namespace {

class SharedFiles : public SlotDirTest {
protected:
    // The base must run first: it creates the slot, fills slot_ and makes the slot the working
    // directory, which the relative mkdir relies on.
    void SetUp() override {
        SlotDirTest::SetUp();
        ASSERT_EQ(mkdir("shared", 0755), 0);
        // Absolute on purpose: a relative link target is resolved from the link's own directory,
        // so a link in shared/ to plain outside.txt would dangle.
        outside_ = slot_ + "/outside.txt";
        write_file(outside_, "host secret\n");
    }
    std::string outside_;
};

TEST_F(SharedFiles, OnlyRegularFilesCountAndEachOtherKindIsToldOnce) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* told;  // null: a regular file, read
    } kinds[] = {
        {"regular", [](const std::string& p) { write_file(p, "7\n"); }, nullptr},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "is a named pipe"},
        {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "is a directory"},
        {"link outside", [&](const std::string& p) { ASSERT_EQ(symlink(outside_.c_str(), p.c_str()), 0); },
         "is a symbolic link"},
        {"link to a device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "is a symbolic link"},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("/nonexistent/x", p.c_str()), 0); },
         "is a symbolic link"},
        {"hard link", [&](const std::string& p) { ASSERT_EQ(link(outside_.c_str(), p.c_str()), 0); },
         "has 2 hard links, not a file of its own: ignored."},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        std::string name = std::string("f_") + kind.what;
        for (char& c : name) c = c == ' ' ? '_' : c;
        kind.make("shared/" + name);
        testing::internal::CaptureStderr();
        bool present = shared_file_present(name, GUEST_FILE_KIND::COMPLETION);
        std::string text;
        bool cut = true;
        int rc = read_shared_file(name, GUEST_FILE_KIND::COMPLETION, 100, false, text, cut);
        // The same again: nothing more is told.
        shared_file_present(name, GUEST_FILE_KIND::COMPLETION);
        std::string log = testing::internal::GetCapturedStderr();
        if (!kind.told) {
            EXPECT_TRUE(present);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text, "7\n");
            EXPECT_FALSE(cut);
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_FALSE(present);
        EXPECT_EQ(rc, E_NOT_FOUND);
        EXPECT_EQ(text, "");
        std::string told = kind.told;
        if (told.back() != '.') told += ", not a regular file: ignored.";
        std::string line = "WARNING: shared/" + name + " (completion file) " + told;
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "told twice:\n" << log;
        // Another kind of trigger under the same name is told apart.
        testing::internal::CaptureStderr();
        shared_file_present(name, GUEST_FILE_KIND::TRICKLE);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("(trickle trigger file)"), std::string::npos);
    }
    EXPECT_EQ(read_file(outside_), "host secret\n");
}

TEST_F(SharedFiles, ReadsWithinTheBoundFromEitherEnd) {
    // 4 + 10000 + 4 bytes. With a bound of 8, reading from the start gives "head" and four dots,
    // and reading from the end gives four dots and "tail".
    write_file("shared/big", "head" + std::string(10000, '.') + "tail");
    std::string text;
    bool cut = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_shared_file("big", GUEST_FILE_KIND::FRACTION_DONE, 8, false, text, cut), 0);
    EXPECT_EQ(text, "head....");
    EXPECT_TRUE(cut);
    // The same string is passed again, so this also shows that old content is replaced and not
    // appended to.
    EXPECT_EQ(read_shared_file("big", GUEST_FILE_KIND::FRACTION_DONE, 8, true, text, cut), 0);
    EXPECT_EQ(text, "....tail");
    testing::internal::GetCapturedStderr();
    // A sparse file of 4 GiB is read only as far as the bound.
    int fd = open("shared/sparse", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Growing a file this way writes no data, and the hole reads as zero bytes. The LL keeps 4 <<
    // 30 from overflowing an int.
    ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);
    close(fd);
    EXPECT_EQ(read_shared_file("sparse", GUEST_FILE_KIND::COMPLETION, 4096, false, text, cut), 0);
    EXPECT_EQ(text, std::string(4096, '\0'));
    EXPECT_TRUE(cut);
}

TEST_F(SharedFiles, RemovingTakesTheNameOnly) {
    ASSERT_EQ(symlink(outside_.c_str(), "shared/later"), 0);
    EXPECT_EQ(remove_shared_file("later"), 0);
    EXPECT_FALSE(exists("shared/later"));
    EXPECT_EQ(read_file(outside_), "host secret\n");
    // A name that is already gone counts as success, so callers need not check first.
    EXPECT_EQ(remove_shared_file("never_there"), 0);
    ASSERT_EQ(mkdir("shared/dir", 0755), 0);
    EXPECT_EQ(remove_shared_file("dir"), E_UNLINK);
    EXPECT_TRUE(exists("shared/dir"));
}

TEST_F(SharedFiles, CopiesReplaceWhatIsNotARegularFileAndNeverWriteThroughALink) {
    write_file("input.dat", "project input\n");
    ASSERT_EQ(chmod("input.dat", 0640), 0);
    std::string target = slot_ + "/created_outside";
    ASSERT_EQ(symlink(target.c_str(), "shared/input.dat"), 0);
    // The temporary name too, in case the guest knows it.
    ASSERT_EQ(symlink(outside_.c_str(), "shared/.vmharbor-copy-input.dat"), 0);
    EXPECT_EQ(copy_into_shared("input.dat"), 0);
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(read_file(outside_), "host secret\n");
    struct stat sb;
    ASSERT_EQ(lstat("shared/input.dat", &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
    EXPECT_EQ(read_file("shared/input.dat"), "project input\n");
    EXPECT_FALSE(exists("shared/.vmharbor-copy-input.dat"));

    // A second name of a host file is replaced too, and the host file left as it was.
    ASSERT_EQ(unlink("shared/input.dat"), 0);
    ASSERT_EQ(link(outside_.c_str(), "shared/input.dat"), 0);
    EXPECT_EQ(copy_into_shared("input.dat"), 0);
    EXPECT_EQ(read_file("shared/input.dat"), "project input\n");
    EXPECT_EQ(read_file(outside_), "host secret\n");

    // A regular file already there is the guest's own copy and stays.
    write_file("shared/input.dat", "changed by the guest\n");
    EXPECT_EQ(copy_into_shared("input.dat"), 1);
    EXPECT_EQ(read_file("shared/input.dat"), "changed by the guest\n");

    EXPECT_EQ(copy_into_shared("missing.dat"), E_FOPEN);
}

TEST_F(SharedFiles, NamesThatLeaveTheDirectoryAreRefused) {
    for (const char* bad : {"../x", "a/b", "/etc/passwd", "..", ".", "sub/", "x/../y"}) {
        EXPECT_EQ(check_shared_name(bad), E_BAD_FILENAME) << bad;
    }
    for (const char* good :
         {"", "done", "result.dat", ".hidden", "a.b.c", "progress..txt", "x..y", "...", "..x"}) {
        EXPECT_EQ(check_shared_name(good), 0) << good;
    }
}

}  // namespace
