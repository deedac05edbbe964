/*
 * These tests follow a SLOT_LOCK through its life: taking the lock, being refused, retrying,
 * unlocking and being destroyed. Whether the lock is really held or free is judged from a second
 * process, OTHER_HOLDER, which tries to take the same file. Parent and child keep in step through
 * two pipes, so no test depends on timing.
 */
#include "platform/errors.h"
#include "platform/files.h"

#include "platform/tests/descriptor_probe.h"
#include "platform/tests/scratch_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A second process of the same task: it takes the lock and holds it until
// release() or the end of the test.
class OTHER_HOLDER {
public:
    // The ready pipe carries one byte back, 'L' for locked or 'F' for refused, and the hold pipe
    // keeps the child waiting. If a pipe cannot be made, locked() stays false.
    explicit OTHER_HOLDER(const std::string& path) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end, or its read below would never see
            // end of file when the parent closes the other copy.
            close(hold[1]);
            SLOT_LOCK lock;
            char result = lock.lock(path.c_str()) == 0 ? 'L' : 'F';
            if (write(ready[1], &result, 1) != 1) _exit(1);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            // _exit skips the destructor of lock, so the lock is given up by the process ending
            // and not by SLOT_LOCK's own cleanup.
            _exit(0);
        }
        // With this copy closed, a child that dies before writing makes the read below return 0
        // instead of blocking forever.
        close(ready[1]);
        close(hold[0]);
        release_fd_ = hold[1];
        char result = 0;
        // This read waits until the child has tried the lock, so the state is settled when the
        // constructor returns.
        locked_ = read(ready[0], &result, 1) == 1 && result == 'L';
        close(ready[0]);
    }
    ~OTHER_HOLDER() { release(); }

    bool locked() const { return locked_; }
    // Closing the pipe ends the child's read loop, and waitpid makes sure the process is gone, and
    // its lock with it, before the caller goes on. Resetting both fields makes a second call, such
    // as the destructor's, do nothing.
    void release() {
        if (release_fd_ >= 0) close(release_fd_);
        release_fd_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool locked_ = false;
};

TEST(SlotLock, FreshLockIsOpenedAndTaken) {
    SCRATCH_DIR dir;
    std::string path = dir.file("zarvo_lockfile");
    SLOT_LOCK lock;
    EXPECT_EQ(-1, lock.fd);
    EXPECT_FALSE(lock.locked);
    EXPECT_EQ(0, lock.lock(path.c_str()));
    EXPECT_TRUE(lock.locked);
    EXPECT_GE(lock.fd, 0);
    EXPECT_TRUE(zarvo_path_exists(path.c_str()));
}

TEST(SlotLock, SecondProcessIsRefusedUntilTheHolderEnds) {
    SCRATCH_DIR dir;
    std::string path = dir.file("zarvo_lockfile");
    OTHER_HOLDER other(path);
    ASSERT_TRUE(other.locked());

    SLOT_LOCK lock;
    EXPECT_EQ(E_FCNTL, lock.lock(path.c_str()));
    EXPECT_FALSE(lock.locked);
    int kept_fd = lock.fd;
    EXPECT_GE(kept_fd, 0) << "the descriptor stays open for a retry";

    other.release();  // the kernel drops the lock with the process
    EXPECT_EQ(0, lock.lock(path.c_str()));
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(kept_fd, lock.fd) << "a retry only asks for the lock again";
}

TEST(SlotLock, UnlockReleasesForOthersAndRemovesTheFile) {
    SCRATCH_DIR dir;
    std::string path = dir.file("zarvo_lockfile");
    SLOT_LOCK lock;
    ASSERT_EQ(0, lock.lock(path.c_str()));
    EXPECT_EQ(0, lock.unlock(path.c_str()));
    EXPECT_EQ(-1, lock.fd);
    EXPECT_FALSE(lock.locked);
    EXPECT_FALSE(zarvo_path_exists(path.c_str()));
    // The holder starts after the unlock and gets the same path, so its success shows that nothing
    // still blocks the name.
    OTHER_HOLDER other(path);
    EXPECT_TRUE(other.locked());
}

TEST(SlotLock, DestructionKeepsTheFileButFreesTheLock) {
    SCRATCH_DIR dir;
    std::string path = dir.file("zarvo_lockfile");
    {
        SLOT_LOCK lock;
        ASSERT_EQ(0, lock.lock(path.c_str()));
    }
    EXPECT_TRUE(zarvo_path_exists(path.c_str()));
    OTHER_HOLDER other(path);
    EXPECT_TRUE(other.locked());
}

TEST(SlotLock, UnopenableFileIsAnOpenFailure) {
    SCRATCH_DIR dir;
    SLOT_LOCK lock;
    // The parent directory does not exist, so the lock file cannot be created.
    EXPECT_EQ(E_OPEN, lock.lock(dir.file("no_dir/zarvo_lockfile").c_str()));
    EXPECT_EQ(-1, lock.fd);
    EXPECT_FALSE(lock.locked);
}

TEST(SlotLock, CommandsStartedByTheTaskDoNotInheritTheLockFile) {
    SCRATCH_DIR dir;
    SLOT_LOCK lock;
    // The lock is taken first because fd is -1 until then and there would be no descriptor to
    // test.
    ASSERT_EQ(0, lock.lock(dir.file("zarvo_lockfile").c_str()));
    EXPECT_FALSE(inherited_by_child(lock.fd));
}

}  // namespace
