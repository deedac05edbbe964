#include "driver/shared_exchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include "job/vbox_job.h"
#include "driver/shared_files.h"
#include "tests/support/slot_dir.h"

namespace {

class SharedExchange : public SlotDirTest {
protected:
    void SetUp() override {
        // An override does not run the base SetUp by itself, and the relative mkdir below depends
        // on the current directory.
        SlotDirTest::SetUp();
        ASSERT_EQ(mkdir("shared", 0755), 0);
        job.completion_trigger_file = "done";
        job.temporary_exit_trigger_file = "later";
        job.fraction_done_filename = "progress";
    }
    VBOX_JOB job;
};

TEST_F(SharedExchange, CompletionFile) {
    struct CASE {
        const char* content;  // null: no file
        int status;
        bool notice;
        const char* message;
    } cases[] = {
        {"5\n1\ndone\n", 1, true, "done\n"},
        {"", 0, false, ""},
        {nullptr, 0, false, ""},
        {"0\n0\nall fine\nsecond line\n", 0, false, "all fine\nsecond line\n"},
        {"-3\n", 1, false, ""},
        {"0\n7", 0, true, ""},
        // The first line is an integer: what follows its digits does not count, and
        // words or a fraction below one are 0.
        {"0.5\n", 0, false, ""},
        {"nan\n", 0, false, ""},
        {"inf\n", 0, false, ""},
        {"2.5\n", 1, false, ""},
        {"99999999999999999999999\n", 1, false, ""},
        {"-99999999999999999999999\n", 1, false, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        unlink("shared/done");
        if (c.content) write_file("shared/done", c.content);
        EXPECT_EQ(completion_file_present(job), c.content != nullptr);
        int status = -1;
        bool notice = !c.notice;
        std::string message = "stale";
        read_completion_file(job, status, notice, message);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(SharedExchange, TemporaryExitFile) {
    int delay = -1;
    bool notice = true;
    std::string message;
    EXPECT_FALSE(temporary_exit_file_present(job));
    write_file("shared/later", "600\n");
    EXPECT_TRUE(temporary_exit_file_present(job));
    read_temporary_exit_file(job, delay, notice, message);
    EXPECT_EQ(delay, 600);
    EXPECT_FALSE(notice);
    EXPECT_EQ(message, "");

    write_file("shared/later", "600\n1\ndisk full in guest\n");
    read_temporary_exit_file(job, delay, notice, message);
    EXPECT_EQ(delay, 600);
    EXPECT_TRUE(notice);
    EXPECT_EQ(message, "disk full in guest\n");

    remove_temporary_exit_file(job);
    EXPECT_FALSE(exists("shared/later"));
    // Reading after the removal gives 0 and not the 600 from before: the delay is reset when there
    // is no file.
    read_temporary_exit_file(job, delay, notice, message);
    EXPECT_EQ(delay, 0);
}

// The guest's delay is an integer bounded to 0 .. one week, with a warning; so is every first
// line a number beyond int (which atoi would wrap). Words are no number: 0, as atoi gives.
TEST_F(SharedExchange, TemporaryExitDelayIsBounded) {
    const struct {
        const char* first_line;
        int delay;
        bool warned;
    } cases[] = {
        {"99999999999999\n", 604800, true},
        {"-5\n", 0, true},
        {"inf\n", 0, false},
        {"nan\n", 0, false},
        {"604800\n", 604800, false},
        {"1.9\n", 1, false},
        {"99999999999999999999999\n", 604800, true},
        {"-99999999999999999999999\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        write_file("shared/later", c.first_line);
        int delay = -1;
        bool notice = true;
        std::string message;
        testing::internal::CaptureStderr();
        read_temporary_exit_file(job, delay, notice, message);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(log.find("WARNING: temporary exit delay ") != std::string::npos, c.warned) << log;
    }
    write_file("shared/done", "99999999999999\n");  // wraps to 276447231 as an int, 0 on some systems
    int status = 0;
    bool notice = false;
    std::string message;
    read_completion_file(job, status, notice, message);
    EXPECT_EQ(status, 1);
}

// After a restore the file still holds what the guest wrote later: it is passed over until
// it changes, also when it was not there at all when held.
TEST_F(SharedExchange, AHeldFractionDoneFileCountsOnlyOnceItChanges) {
    write_file("shared/progress", "0.3\n0.7\n");
    hold_fraction_done_file(job);
    double fraction = 0.3;
    read_fraction_done_file(job, fraction);
    read_fraction_done_file(job, fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.3);
    write_file("shared/progress", "0.3\n0.7\n0.4\n");
    read_fraction_done_file(job, fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.4);
    // Released for good: the same content again is read as it is.
    write_file("shared/progress", "0.3\n0.7\n");
    read_fraction_done_file(job, fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.7);

    unlink("shared/progress");
    hold_fraction_done_file(job);
    fraction = 0.25;
    read_fraction_done_file(job, fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.25);
    write_file("shared/progress", "0.5\n");
    read_fraction_done_file(job, fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.5);
}

TEST_F(SharedExchange, NoTriggerNamesMeanNoTriggers) {
    VBOX_JOB plain;
    // The shared directory itself exists here, so an unset name must not be taken as a path to it.
    EXPECT_FALSE(completion_file_present(plain));
    EXPECT_FALSE(temporary_exit_file_present(plain));
}

TEST_F(SharedExchange, FractionDoneFile) {
    // The last usable number wins and is held within 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A
    // NaN is passed over, so the 0.5 before it stands.
    struct CASE {
        const char* content;
        double expected;
    } cases[] = {
        {"0.1\n0.5\n0.75\n", 0.75},
        {"1.7\n", 1.0},
        {"-0.2\n", 0.0},
        // Words after the last number keep it.
        {"0.25\nworking on it, please wait for a while\n", 0.25},
        {"0.125\nstep\n", 0.125},
        {"0.0000001\n0.0000002\n0.0000003\n0.0000004\n0.0000005\n0.6\n", 0.6},
        // A long number is read whole, not from its last digits.
        {"0.000000000000000000000000000000000000000000000012\n", 1.2e-47},
        {"words only\n", 0.9},
        {"0.5\nnan\n", 0.5},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.content);
        write_file("shared/progress", c.content);
        // Set anew for each row; the "words only" row expects exactly this value, as a file
        // without a number leaves the caller's fraction alone.
        double fraction = 0.9;
        read_fraction_done_file(job, fraction);
        EXPECT_DOUBLE_EQ(fraction, c.expected);
    }
    unlink("shared/progress");
    double fraction = 0.3;
    read_fraction_done_file(job, fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.3);
}

// Each call handles the first waiting file in list order, puts its name in a variety line ahead of
// its content, and deletes it so that it is sent once. Files that do not exist are passed over
// without a log line.
TEST_F(SharedExchange, TriggerFilesBecomeTricklesOnceAndOneAtATime) {
    job.trickle_trigger_files = {"progress_report", "absent", "second"};
    write_file("shared/progress_report", "abc");
    write_file("shared/second", "def");
    EXPECT_TRUE(trickle_trigger_waiting(job));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(process_trickle_triggers(job));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Reporting a trickle. (progress_report)"), std::string::npos);
    EXPECT_EQ(log.find("absent"), std::string::npos);
    EXPECT_EQ(read_file("trickle_up.xml"), "<variety>progress_report</variety>\nabc");
    EXPECT_FALSE(exists("shared/progress_report"));
    // The second waits for its own call.
    EXPECT_TRUE(exists("shared/second"));
    EXPECT_TRUE(trickle_trigger_waiting(job));

    EXPECT_TRUE(process_trickle_triggers(job));
    EXPECT_EQ(read_file("trickle_up.xml"), "<variety>second</variety>\ndef");
    EXPECT_FALSE(trickle_trigger_waiting(job));
    unlink("trickle_up.xml");
    EXPECT_FALSE(process_trickle_triggers(job));
    EXPECT_FALSE(exists("trickle_up.xml"));
}

TEST_F(SharedExchange, TrickleOverTheBoundIsDeletedUnsent) {
    job.trickle_trigger_files = {"big"};
    write_file("shared/big", std::string(TRICKLE_MAX_BYTES + 1, 'x'));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(process_trickle_triggers(job));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: trickle trigger file big is larger than 65536 bytes; not sent"),
              std::string::npos);
    EXPECT_FALSE(exists("trickle_up.xml"));
    EXPECT_FALSE(exists("shared/big"));

    write_file("shared/big", std::string(TRICKLE_MAX_BYTES, 'y'));
    EXPECT_TRUE(process_trickle_triggers(job));
    EXPECT_EQ(read_file("trickle_up.xml").size(),
              std::string("<variety>big</variety>\n").size() + TRICKLE_MAX_BYTES);
}

TEST_F(SharedExchange, LongLinesAndLargeMessages) {
    // A first line past 1023 bytes is one line: its end is no notice flag.
    write_file("shared/done", "3" + std::string(1500, ' ') + "1\n0\nmessage\n");
    int status = -1;
    bool notice = true;
    std::string message;
    read_completion_file(job, status, notice, message);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(notice);
    EXPECT_EQ(message, "message\n");

    // Only the start of a huge message is read.
    write_file("shared/later", "60\n1\n" + std::string(100000, 'm'));
    int delay = 0;
    testing::internal::CaptureStderr();
    read_temporary_exit_file(job, delay, notice, message);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(delay, 60);
    EXPECT_TRUE(notice);
    EXPECT_EQ(message, std::string(GUEST_MESSAGE_MAX_BYTES - 5, 'm'));
    EXPECT_NE(log.find("shared/later (temporary-exit file) is larger than 4096 bytes"), std::string::npos)
        << log;
}

TEST_F(SharedExchange, IntermediateUploadsAreRequestedOnceAndFollowed) {
    job.intermediate_upload_files = {INTERMEDIATE_UPLOAD_FILE("result.dat"),
                                     INTERMEDIATE_UPLOAD_FILE("later.dat")};
    write_file("shared/result.dat", "partial result");
    testing::internal::CaptureStderr();
    process_intermediate_uploads(job);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Reporting an intermediate file. (result.dat)"), std::string::npos);
    EXPECT_TRUE(exists("zarvo_ufr_result.dat"));
    EXPECT_TRUE(job.intermediate_upload_files[0].requested);
    EXPECT_FALSE(job.intermediate_upload_files[0].finished);
    EXPECT_FALSE(job.intermediate_upload_files[1].requested);

    // No answer from the client yet: the request is not made again.
    unlink("zarvo_ufr_result.dat");
    process_intermediate_uploads(job);
    EXPECT_FALSE(exists("zarvo_ufr_result.dat"));
    EXPECT_FALSE(job.intermediate_upload_files[0].finished);

    // A file the guest creates later is offered on the next call.
    write_file("shared/later.dat", "more");
    process_intermediate_uploads(job);
    EXPECT_TRUE(exists("zarvo_ufr_later.dat"));
    EXPECT_TRUE(job.intermediate_upload_files[1].requested);
}

}  // namespace
