#include "driver/vbox_checkpoint.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "driver/durable_file.h"
#include "tests/support/slot_dir.h"

namespace {

class CheckpointFiles : public SlotDirTest {
protected:
    // Names in the working directory, without the two dot entries. They are sorted because readdir
    // promises no order and the tests compare whole lists.
    static std::vector<std::string> slot_entries() {
        std::vector<std::string> names;
        DIR* dir = opendir(".");
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CheckpointFiles, ParseCases) {
    struct CASE {
        const char* file;  // null: no file
        int rc;
        double elapsed, cpu;
        int webapi, remote;
    };
    // A failed parse keeps the elements that were complete. In the record cut short, elapsed_time
    // 99 is closed and stays, while cpu_time 3 has no end tag and remains 0.
    const CASE cases[] = {
        {nullptr, -108, 0, 0, 0, 0},
        {"<vbox_checkpoint>\n<elapsed_time>1234.5</elapsed_time>\n</vbox_checkpoint>\n", 0, 1234.5, 0, 0, 0},
        {"<vbox_checkpoint><elapsed_time>10</elapsed_time><cpu_time>7.25</cpu_time>"
         "<webapi_port>8080</webapi_port><remote_desktop_port>5901</remote_desktop_port></vbox_checkpoint>",
         0, 10, 7.25, 8080, 5901},
        // Cut short: what was read stays.
        {"<vbox_checkpoint><elapsed_time>99</elapsed_time><cpu_time>3", -112, 99, 0, 0, 0},
        {"<other><elapsed_time>5</elapsed_time></other>", -112, 0, 0, 0, 0},
        // Unknown elements and stray text are skipped.
        {"<vbox_checkpoint>junk<colour>red</colour><cpu_time>2</cpu_time></vbox_checkpoint>", 0, 0, 2, 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Clears the record of the case before; for the case without a file the name must be
        // absent.
        unlink("vbox_checkpoint.xml");
        if (c.file) write_file("vbox_checkpoint.xml", c.file);
        // A new object for each case, so that fields the file does not mention show their starting
        // value of 0 and not a leftover.
        VBOX_CHECKPOINT checkpoint;
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkpoint.parse(), c.rc);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(checkpoint.elapsed_time, c.elapsed);
        EXPECT_DOUBLE_EQ(checkpoint.cpu_time, c.cpu);
        EXPECT_EQ(checkpoint.webapi_port, c.webapi);
        EXPECT_EQ(checkpoint.remote_desktop_port, c.remote);
        if (!c.file) {
            EXPECT_NE(log.find("VBOX_JOB::parse(): can't open checkpoint file vbox_checkpoint.xml"),
                      std::string::npos);
        }
    }
}

TEST_F(CheckpointFiles, UnusableValuesAreWarnedAboutAndTakenAsZero) {
    const struct {
        const char* element;
        const char* value;
    } cases[] = {
        {"elapsed_time", "nan"},  {"elapsed_time", "-5"},   {"cpu_time", "1e308"},
        {"cpu_time", "-inf"},     {"webapi_port", "-1"},    {"remote_desktop_port", "70000"},
        {"fraction_done", "1.5"}, {"fraction_done", "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.value);
        std::string file =
            "<vbox_checkpoint><elapsed_time>10</elapsed_time><cpu_time>2</cpu_time>"
            "<webapi_port>8080</webapi_port><remote_desktop_port>5901</remote_desktop_port>";
        file += std::string("<") + c.element + ">" + c.value + "</" + c.element + "></vbox_checkpoint>";
        write_file("vbox_checkpoint.xml", file);
        VBOX_CHECKPOINT checkpoint;
        ASSERT_EQ(checkpoint.parse(), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(checkpoint.keep_usable_values());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string("WARNING: Checkpoint file 'vbox_checkpoint.xml' holds an unusable ") +
                           c.element),
                  std::string::npos)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        const std::string element = c.element;
        EXPECT_DOUBLE_EQ(checkpoint.elapsed_time, element == "elapsed_time" ? 0 : 10);
        EXPECT_DOUBLE_EQ(checkpoint.cpu_time, element == "cpu_time" ? 0 : 2);
        EXPECT_EQ(checkpoint.webapi_port, element == "webapi_port" ? 0 : 8080);
        EXPECT_EQ(checkpoint.remote_desktop_port, element == "remote_desktop_port" ? 0 : 5901);
    }
    VBOX_CHECKPOINT fine;
    fine.elapsed_time = 3600;
    fine.webapi_port = 65535;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(fine.keep_usable_values());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A checkpoint that cannot be written (here the name is taken by a directory) is one
// warning, however often it is tried; one note follows when writing works again.
TEST_F(CheckpointFiles, AFileThatCannotBeWrittenIsReportedOnceAndItsRecoveryOnce) {
    ASSERT_EQ(mkdir("vbox_checkpoint.xml", 0755), 0);
    VBOX_CHECKPOINT checkpoint;
    testing::internal::CaptureStderr();
    checkpoint.update(10, 1);
    checkpoint.update(20, 2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("WARNING: Cannot write checkpoint file 'vbox_checkpoint.xml' ("), std::string::npos)
        << log;

    ASSERT_EQ(rmdir("vbox_checkpoint.xml"), 0);
    testing::internal::CaptureStderr();
    checkpoint.update(30, 3);
    checkpoint.update(40, 4);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("NOTE: Checkpoint file 'vbox_checkpoint.xml' written again."), std::string::npos)
        << log;
    VBOX_CHECKPOINT reread;
    EXPECT_EQ(reread.parse(), 0);
    EXPECT_DOUBLE_EQ(reread.elapsed_time, 40);
}

TEST_F(CheckpointFiles, UpdateWritesTheRecordAndThePortFilesOnce) {
    VBOX_CHECKPOINT checkpoint;
    checkpoint.webapi_port = 8080;
    checkpoint.remote_desktop_port = 5901;
    EXPECT_EQ(checkpoint.write_checkpoint(), 0);
    checkpoint.webapi_port = 9090;
    checkpoint.remote_desktop_port = 0;
    checkpoint.fraction_done = 0.375;
    checkpoint.update(3600.5, 42.25);

    EXPECT_EQ(read_file("vbox_checkpoint.xml"),
              "<vbox_checkpoint>\n"
              "    <elapsed_time>3600.500000</elapsed_time>\n"
              "    <cpu_time>42.250000</cpu_time>\n"
              "    <webapi_port>9090</webapi_port>\n"
              "    <remote_desktop_port>0</remote_desktop_port>\n"
              "    <fraction_done>0.375000</fraction_done>\n"
              "</vbox_checkpoint>\n");
    EXPECT_EQ(read_file("vbox_webapi.xml"), "<webapi>\n  <host_port>8080</host_port>\n</webapi>\n");
    EXPECT_EQ(read_file("vbox_remote_desktop.xml"),
              "<remote_desktop>\n  <host_port>5901</host_port>\n</remote_desktop>\n");
    // Nothing but the three files is left behind.
    EXPECT_EQ(slot_entries(), (std::vector<std::string>{"vbox_checkpoint.xml", "vbox_remote_desktop.xml",
                                                        "vbox_webapi.xml"}));

    VBOX_CHECKPOINT reread;
    EXPECT_EQ(reread.parse(), 0);
    EXPECT_DOUBLE_EQ(reread.elapsed_time, 3600.5);
    EXPECT_DOUBLE_EQ(reread.cpu_time, 42.25);
    EXPECT_EQ(reread.webapi_port, 9090);
    EXPECT_DOUBLE_EQ(reread.fraction_done, 0.375);
}

// A write that the file system refuses half-way (here: a file size limit,
// as on a full disk) must leave the previous checkpoint whole.
TEST_F(CheckpointFiles, AFailedWriteKeepsThePreviousCheckpoint) {
    VBOX_CHECKPOINT checkpoint;
    checkpoint.webapi_port = 8080;
    checkpoint.update(100, 10);
    const std::string before = read_file("vbox_checkpoint.xml");

    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    small.rlim_cur = 40;  // the record is about 190 bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    checkpoint.update(200, 20);
    bool replaced = write_file_durably("vbox_checkpoint.xml", std::string(100, 'x'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(read_file("vbox_checkpoint.xml"), before);
    EXPECT_EQ(slot_entries(), (std::vector<std::string>{"vbox_checkpoint.xml", "vbox_remote_desktop.xml",
                                                        "vbox_webapi.xml"}));
}

// Another process reading the slot (the client, a volunteer, a restarted
// task) never sees an empty or half-written record.
TEST_F(CheckpointFiles, ReadersAlwaysSeeACompleteRecord) {
    VBOX_CHECKPOINT checkpoint;
    // The file must exist before the reader starts: a missing file reads as empty and would count
    // as torn.
    checkpoint.update(0, 0);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            std::string text = read_file("vbox_checkpoint.xml");
            reads++;
            // The closing tag and its newline are 19 bytes. The size is tested first, because
            // size() - 19 would wrap around on a shorter text and compare would throw.
            if (text.size() < 20 || text.compare(text.size() - 19, 19, "</vbox_checkpoint>\n") != 0) torn++;
        }
    });
    for (int i = 1; i <= 300; ++i) checkpoint.update(i * 1000.0, i);
    // Must come before the join, or the reader would loop forever.
    done = true;
    reader.join();
    // Without at least one read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(CheckpointFiles, DurableWriteIntoAnotherDirectory) {
    ASSERT_EQ(mkdir("sub", 0755), 0);
    EXPECT_TRUE(write_file_durably("sub/state.txt", "one"));
    EXPECT_TRUE(write_file_durably("sub/state.txt", "two"));
    EXPECT_EQ(read_file("sub/state.txt"), "two");
    // The parent directory is not created on demand; the write reports failure.
    EXPECT_FALSE(write_file_durably("missing/state.txt", "three"));
}

}  // namespace
