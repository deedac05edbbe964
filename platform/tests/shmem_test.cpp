/*
 * These tests check the two ways of attaching shared memory: a System V segment found by its key,
 * and a file mapped into memory. Writes made through one view are read back through another, be it
 * a second attachment, a forked process or ordinary file reads. Failure cases check the error code
 * together with the message on stderr or the address left behind. TEST_SEGMENT owns the segment's
 * lifetime, while each test detaches what it attached.
 */
#include "platform/errors.h"
#include "platform/shmem.h"

#include "platform/tests/scratch_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t SEGMENT_SIZE = 8192;

// A System V segment made for one test, as the client makes its own, and
// removed afterwards.
class TEST_SEGMENT {
public:
    explicit TEST_SEGMENT(int mode = 0600) {
        // Keys from this process id, so parallel tests do not meet.
        for (int attempt = 0; attempt < 100 && id_ < 0; ++attempt) {
            // The shift leaves the low 8 bits for the attempt number, which stays below 100. For
            // example, process id 0x1234 and attempt 2 give 0x5a123402.
            key_ = static_cast<int>(0x5a000000 ^ (getpid() << 8) ^ attempt);
            // IPC_EXCL makes shmget fail when the key is already in use, so the loop moves on to
            // another key and never adopts a segment it did not create.
            id_ = shmget(key_, SEGMENT_SIZE, IPC_CREAT | IPC_EXCL | mode);
        }
    }
    ~TEST_SEGMENT() {
        // A System V segment outlives its process unless it is removed. After IPC_RMID the memory
        // itself goes once the last attachment is detached.
        if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
    }
    bool made() const { return id_ >= 0; }
    int key() const { return key_; }

private:
    int key_ = 0;
    int id_ = -1;
};

TEST(AttachShmem, AttachesTheClientsSegmentByKey) {
    TEST_SEGMENT segment;
    ASSERT_TRUE(segment.made());
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(0, attach_shmem(segment.key(), &first));
    ASSERT_EQ(0, attach_shmem(segment.key(), &second));
    ASSERT_NE(nullptr, first);
    strcpy(static_cast<char*>(first) + 100, "<quit/>");
    EXPECT_STREQ("<quit/>", static_cast<char*>(second) + 100);

    // Another process (the client's side) sees the same memory.
    pid_t pid = fork();
    // The child must leave through _exit: returning would run the destructor of its copy of
    // segment and carry on with the test run. Exit code 2 means the attach failed, 1 that the text
    // differed.
    if (pid == 0) {
        void* theirs = nullptr;
        if (attach_shmem(segment.key(), &theirs) != 0) _exit(2);
        _exit(strcmp(static_cast<char*>(theirs) + 100, "<quit/>") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    shmdt(first);
    shmdt(second);
}

TEST(AttachShmem, MissingSegmentIsReportedAndFails) {
    TEST_SEGMENT segment;
    ASSERT_TRUE(segment.made());
    int unused_key = segment.key() ^ 0x00800000;
    void* address = reinterpret_cast<void*>(0x1);
    testing::internal::CaptureStderr();
    int rc = attach_shmem(unused_key, &address);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(E_SHMGET, rc);
    // Position 0 means the message must start with this prefix; what follows it is left open.
    EXPECT_EQ(0u, said.find("shmget in attach_shmem: ")) << said;
}

TEST(AttachShmem, SegmentThatCannotBeWrittenFailsToAttach) {
    // Mode 0444 lets everyone read but nobody write, so the segment is found and the failure comes
    // at the attach step. Root would pass the mode check, hence the unprivileged run.
    TEST_SEGMENT segment(0444);
    ASSERT_TRUE(segment.made());
    int key = segment.key();
    EXPECT_TRUE(run_unprivileged([key] {
        void* address = nullptr;
        testing::internal::CaptureStderr();
        int rc = attach_shmem(key, &address);
        std::string said = testing::internal::GetCapturedStderr();
        return rc == E_SHMAT && said.find("shmat: ") == 0;
    }));
}

TEST(AttachMappedFile, MapsTheWholeFileSharedWithTheFile) {
    SCRATCH_DIR dir;
    // This is 12388 bytes, three 4096-byte blocks and 100 bytes more, so the size is not a
    // multiple of 4096.
    const size_t size = 3 * 4096 + 100;  // larger than the channels use
    std::string path = dir.write("mmap_file", std::string(size, '\0'));
    void* address = nullptr;
    ASSERT_EQ(0, attach_mapped_file(path.c_str(), &address));
    ASSERT_NE(nullptr, address);
    char* bytes = static_cast<char*>(address);
    strcpy(bytes, "<heartbeat/>");
    bytes[size - 1] = 'E';  // the last byte is mapped too

    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // The filler differs from the expected bytes, so a short read cannot pass by chance. Finding
    // the text through ordinary file reads shows the mapping is shared; a private one would keep
    // its writes out of the file.
    std::string seen(size, '#');
    EXPECT_EQ(size, fread(&seen[0], 1, size, f));
    fclose(f);
    EXPECT_EQ(0, seen.compare(0, 12, "<heartbeat/>"));
    EXPECT_EQ('E', seen[size - 1]);
    munmap(address, size);
}

TEST(AttachMappedFile, EveryFailureIsShmgetWithANullAddress) {
    SCRATCH_DIR dir;
    // An empty file opens, but mmap refuses a length of zero.
    std::string empty = dir.write("empty", "");
    std::string locked = dir.write("locked", std::string(SEGMENT_SIZE, '\0'));
    ASSERT_EQ(0, chmod(locked.c_str(), 0444));
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));

    for (const std::string& path : {empty, dir.file("missing")}) {
        // Starting from a non-null value proves that the failing call itself clears the address.
        void* address = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(E_SHMGET, attach_mapped_file(path.c_str(), &address)) << path;
        EXPECT_EQ(nullptr, address) << path;
    }
    EXPECT_TRUE(run_unprivileged([&] {
        void* address = reinterpret_cast<void*>(0x1);
        return attach_mapped_file(locked.c_str(), &address) == E_SHMGET && address == nullptr;
    }));
}

}  // namespace
