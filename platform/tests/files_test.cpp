#include "platform/errors.h"
#include "platform/files.h"

#include "platform/tests/descriptor_probe.h"
#include "platform/tests/scratch_dir.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Follows links, and keeps the setuid, setgid and sticky bits along with the nine permission bits.
// A failed stat() gives 0, so a missing file fails a comparison with any nonzero mode.
mode_t mode_of(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

TEST(PathProbes, LinksCountByTargetForExistenceButNeverAsDirectories) {
    SCRATCH_DIR dir;
    std::string file = dir.write("file", "12345");
    std::string sub = dir.file("sub");
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    ASSERT_EQ(0, symlink(sub.c_str(), dir.file("link_to_dir").c_str()));
    ASSERT_EQ(0, symlink(file.c_str(), dir.file("link_to_file").c_str()));
    ASSERT_EQ(0, symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()));

    struct {
        const char* name;
        bool exists;
        bool is_dir;
        bool is_symlink;
    } cases[] = {
        {"file", true, false, false},       {"sub", true, true, false},
        {"link_to_dir", true, false, true}, {"link_to_file", true, false, true},
        {"dangling", false, false, true},   {"missing", false, false, false},
    };
    for (const auto& c : cases) {
        std::string p = dir.file(c.name);
        EXPECT_EQ(c.exists, zarvo_path_exists(p.c_str())) << c.name;
        EXPECT_EQ(c.is_dir, zarvo_is_dir(p.c_str())) << c.name;
        EXPECT_EQ(c.is_symlink, path_is_symlink(p.c_str())) << c.name;
    }
}

TEST(PathSize, SizeOfFileOrLinkTargetAndNotFoundOtherwise) {
    SCRATCH_DIR dir;
    std::string file = dir.write("file", std::string(1234, 'a'));
    ASSERT_EQ(0, symlink(file.c_str(), dir.file("link").c_str()));
    double size = -1;
    EXPECT_EQ(0, path_size(file.c_str(), size));
    EXPECT_EQ(1234.0, size);
    size = -1;
    EXPECT_EQ(0, path_size(dir.file("link").c_str(), size));
    EXPECT_EQ(1234.0, size);
    // Reset so that the last check proves a failed query leaves the caller's value alone.
    size = -1;
    EXPECT_EQ(E_NOT_FOUND, path_size(dir.file("missing").c_str(), size));
    EXPECT_EQ(-1.0, size);
}

TEST(OpenFile, MissingFileForReadingIsNullAndWritingCreatesIt) {
    SCRATCH_DIR dir;
    std::string p = dir.file("new");
    // Both read modes must fail without creating the file, which the existence check below
    // confirms.
    EXPECT_EQ(nullptr, zarvo_open_file(p.c_str(), "r"));
    EXPECT_EQ(nullptr, zarvo_open_file(p.c_str(), "rb"));
    EXPECT_FALSE(zarvo_path_exists(p.c_str()));

    FILE* f = zarvo_open_file(p.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("hello", f);
    fclose(f);
    f = zarvo_open_file(p.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[16] = {};
    EXPECT_NE(nullptr, fgets(buf, sizeof(buf), f));
    fclose(f);
    EXPECT_STREQ("hello", buf);

    EXPECT_EQ(nullptr, zarvo_open_file(dir.file("no_dir/x").c_str(), "w"));
}

TEST(OpenFile, UnreadableFilesGiveNullAndNoCopy) {
    SCRATCH_DIR dir;
    std::string locked = dir.write("locked", "secret");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    // Anyone may enter and write in the directory, so the file's own mode 0 is the only thing left
    // to refuse the open, and the copy cannot fail for want of a writable destination.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    std::string dst = dir.file("copy");
    // Root may read a file whatever its mode bits, so these opens would succeed if the suite ran
    // as root without dropping privileges.
    EXPECT_TRUE(run_unprivileged([&] {
        return zarvo_open_file(locked.c_str(), "r") == nullptr &&
               zarvo_copy_file(locked.c_str(), dst.c_str()) == E_FOPEN;
    }));
}

// A named pipe without a writer would hold a plain open for good; a directory
// opens but reads nothing. Only a regular file, or a link to one, is opened.
TEST(OpenFile, OnlyRegularFilesOpenAsRegularFiles) {
    SCRATCH_DIR dir;
    std::string regular = dir.write("regular", "text\n");
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(regular.c_str(), link.c_str()));
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    for (const std::string& path : {regular, link}) {
        FILE* f = zarvo_open_regular_file(path.c_str());
        ASSERT_NE(nullptr, f) << path;
        char buf[16] = {};
        EXPECT_NE(nullptr, fgets(buf, sizeof(buf), f));
        EXPECT_STREQ("text\n", buf);
        EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(fcntl(fileno(f), F_GETFL) & O_NONBLOCK);
        fclose(f);
    }
    for (const std::string& path : {fifo, dir.path(), dir.file("missing"), std::string("/dev/null")}) {
        EXPECT_EQ(nullptr, zarvo_open_regular_file(path.c_str())) << path;
    }
}

TEST(OpenFile, DescriptorIsNotInheritedByCommands) {
    SCRATCH_DIR dir;
    FILE* f = zarvo_open_file(dir.file("f").c_str(), "w");
    ASSERT_NE(nullptr, f);
    int fd = fileno(f);
    // Checks the flag itself, then its effect across a real exec.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(inherited_by_child(fd));
    fclose(f);

    // The probe itself must see an inheritable descriptor, or it proves nothing.
    int plain = open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(inherited_by_child(plain));
    close(plain);
}

TEST(CopyFile, CopiesContentAndPermissionBits) {
    SCRATCH_DIR dir;
    std::string content(200000, 'x');  // several copy blocks
    // Distinct end bytes expose misplaced first or last blocks, which a uniform fill would hide.
    content[0] = 'A';
    content[199999] = 'Z';
    std::string src = dir.write("src", content);
    ASSERT_EQ(0, chmod(src.c_str(), 0640));
    std::string dst = dir.file("dst");
    ASSERT_EQ(0, zarvo_copy_file(src.c_str(), dst.c_str()));
    std::string copied;
    ASSERT_EQ(0, read_file_string(dst.c_str(), copied));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 200000 bytes.
    EXPECT_TRUE(copied == content);
    EXPECT_EQ(0640u, mode_of(dst));
}

TEST(CopyFile, LinkSourceGivesTheTargetsBitsNotTheLinks) {
    SCRATCH_DIR dir;
    std::string target = dir.write("target", "data");
    // Linux reports 0777 for a symlink itself, so 0600 tells the target's bits from the link's.
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    std::string dst = dir.file("dst");
    ASSERT_EQ(0, zarvo_copy_file(link.c_str(), dst.c_str()));
    EXPECT_FALSE(path_is_symlink(dst.c_str()));
    EXPECT_EQ(0600u, mode_of(dst)) << "a link's own bits would make the copy world-writable";
}

TEST(CopyFile, FailuresToOpenEitherSide) {
    SCRATCH_DIR dir;
    std::string dst = dir.file("dst");
    // The source has to be opened before the destination is created, or a missing source would
    // leave an empty copy behind.
    EXPECT_EQ(E_FOPEN, zarvo_copy_file(dir.file("missing").c_str(), dst.c_str()));
    EXPECT_FALSE(zarvo_path_exists(dst.c_str())) << "no destination for a missing source";
    std::string src = dir.write("src", "abc");
    EXPECT_EQ(E_FOPEN, zarvo_copy_file(src.c_str(), dir.file("no_dir/dst").c_str()));
}

// Copies src in a child process whose files may not grow beyond limit
// bytes, as on a full disk, and returns the copy's result.
int copy_with_file_size_limit(const std::string& src, const std::string& dst, rlim_t limit) {
    // Both the ignored signal and the lowered hard limit would outlast the copy, and an
    // unprivileged process cannot raise a hard limit again, so they are set in a child.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // An exit status holds only 0 to 255, so a negative code is negated here and again in the
        // parent: -5 leaves as 5 and comes back as -5. _exit() also keeps the child from flushing
        // stdio buffers inherited from the parent.
        _exit(-zarvo_copy_file(src.c_str(), dst.c_str()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 1 marks a child that did not exit normally; a negated status is never positive, so the two
    // cannot be confused.
    return WIFEXITED(status) ? -WEXITSTATUS(status) : 1;
}

TEST(CopyFile, WriteFailuresAreReportedEvenForTheLastBufferedBlock) {
    SCRATCH_DIR dir;
    std::string small = dir.write("small", std::string(1500, 's'));
    std::string big = dir.write("big", std::string(100000, 'b'));
    EXPECT_EQ(E_FWRITE, copy_with_file_size_limit(small, dir.file("small_copy"), 1000))
        << "a short file only reaches the disk when the copy is closed";
    EXPECT_EQ(E_FWRITE, copy_with_file_size_limit(big, dir.file("big_copy"), 1000));
    // With 1500 bytes under a limit of 2000 the copy succeeds, so the failures above come from the
    // limit being passed, not from its being set.
    EXPECT_EQ(0, copy_with_file_size_limit(small, dir.file("fits"), 2000));
}

TEST(MakeDir, ExistingNewAndImpossibleDirectories) {
    SCRATCH_DIR dir;
    // With this mask a plain mkdir() asking for 0771 would give 0700, so the mode check below
    // fails unless the helper sets the mode regardless of the mask.
    mode_t old_mask = umask(077);
    std::string fresh = dir.file("fresh");
    EXPECT_EQ(0, zarvo_make_dir(fresh.c_str()));
    umask(old_mask);
    EXPECT_TRUE(zarvo_is_dir(fresh.c_str()));
    EXPECT_EQ(0771u, mode_of(fresh)) << "mode holds whatever the umask";

    // A mode other than 0771 makes it visible if the second call resets the permissions.
    ASSERT_EQ(0, chmod(fresh.c_str(), 0700));
    EXPECT_EQ(0, zarvo_make_dir(fresh.c_str()));
    EXPECT_EQ(0700u, mode_of(fresh)) << "an existing directory is left alone";

    std::string file = dir.write("file", "x");
    // An existing name counts as success only when it is a directory. The next case shows that
    // missing parents are not created.
    EXPECT_EQ(E_MKDIR, zarvo_make_dir(file.c_str()));
    EXPECT_EQ(E_MKDIR, zarvo_make_dir(dir.file("no/parent").c_str()));
}

TEST(RemoveFile, MissingAndPresentFiles) {
    SCRATCH_DIR dir;
    // A file that is already absent counts as removed, so callers need not check first.
    EXPECT_EQ(0, zarvo_remove_file(dir.file("missing").c_str()));
    std::string file = dir.write("file", "x");
    EXPECT_EQ(0, zarvo_remove_file(file.c_str()));
    EXPECT_FALSE(zarvo_path_exists(file.c_str()));
}

TEST(RemoveFile, GivesUpAfterRetryingAndRecordsThePath) {
    SCRATCH_DIR dir;
    // unlink() refuses a directory even for root, so this never succeeds.
    std::string stubborn = dir.file("stubborn");
    ASSERT_EQ(0, mkdir(stubborn.c_str(), 0755));
    // Cleared first, so a path recorded by an earlier failure cannot satisfy the check.
    zarvo_failed_file[0] = 0;
    EXPECT_EQ(E_UNLINK, zarvo_remove_file(stubborn.c_str()));
    EXPECT_STREQ(stubborn.c_str(), zarvo_failed_file);
}

TEST(AbsolutePath, WorkingDirectoryJoinedWithTheRelativePath) {
    SCRATCH_DIR dir;
    char previous[ABSOLUTE_PATH_SIZE];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    // The expected base is read back with getcwd() because the scratch path may itself run through
    // a symlink, which getcwd() resolves.
    char cwd[ABSOLUTE_PATH_SIZE];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));

    char out[ABSOLUTE_PATH_SIZE];
    EXPECT_EQ(0, absolute_path("shared/x", out));
    EXPECT_EQ(std::string(cwd) + "/shared/x", out);
    // An empty relative path gives the directory itself, with no trailing slash.
    EXPECT_EQ(0, absolute_path("", out));
    EXPECT_STREQ(cwd, out);
    // The name alone has as many characters as the buffer has bytes, so the result cannot fit
    // whatever the working directory. The output is then cut to the buffer size less one and still
    // ends in NUL.
    std::string huge(ABSOLUTE_PATH_SIZE, 'n');
    EXPECT_EQ(E_BUFFER_OVERFLOW, absolute_path(huge.c_str(), out));
    EXPECT_EQ(ABSOLUTE_PATH_SIZE - 1, strlen(out));

    // Later tests share this process and would otherwise start in the scratch directory.
    ASSERT_EQ(0, chdir(previous));
}

TEST(DirReader, ListsEntriesWithoutDotNames) {
    SCRATCH_DIR dir;
    dir.write("b", "");
    dir.write("a", "");
    // Any name with a leading dot is skipped, not just "." and "..", whereas the subdirectory "c"
    // is listed like a file.
    dir.write(".hidden", "");
    ASSERT_EQ(0, mkdir(dir.file("c").c_str(), 0755));
    DIR_READER reader(dir.path());
    std::vector<std::string> names;
    std::string name;
    while (reader.next(name)) names.push_back(name);
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names);
    EXPECT_FALSE(reader.next(name)) << "stays at the end";

    // A directory that cannot be opened reads as an empty one; the reader reports no separate
    // error.
    DIR_READER missing(dir.file("missing"));
    EXPECT_FALSE(missing.next(name));
}

}  // namespace
