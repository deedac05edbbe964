// Trickle-up files and notices, upload requests and status files, trickle-down polling.

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/errors.h"
#include "runtime/tests/timer_fixture.h"

using runtime_test::client_receive;
using runtime_test::client_send;
using runtime_test::contains;
using runtime_test::INSIDE_SLOT;
using runtime_test::SCRATCH_SLOT;
using test_support::StderrCapture;

class Trickles : public TIMER_FIXTURE {
protected:
    SCRATCH_SLOT slot;
    INSIDE_SLOT inside{slot};
};

TEST_F(Trickles, TrickleUpFileHoldsTheVarietyLineAndTheTextUnchanged) {
    ASSERT_EQ(0, zarvo_send_trickle_up("cpu_time", "<cpu_time>12</cpu_time>"));
    EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>12</cpu_time>", slot.read("trickle_up.xml"));
    EXPECT_TRUE(runtime_state.have_new_trickle_up);
    runtime_state.have_new_trickle_up = false;
    ASSERT_EQ(0, zarvo_send_trickle_up("empty", ""));
    EXPECT_EQ("<variety>empty</variety>\n", slot.read("trickle_up.xml"));
    EXPECT_TRUE(runtime_state.have_new_trickle_up);
}

TEST_F(Trickles, TrickleUpThatCannotBeWrittenRaisesNoNotice) {
    mkdir(slot.file("trickle_up.xml").c_str(), 0700);  // a directory cannot be opened for writing
    EXPECT_EQ(E_FOPEN, zarvo_send_trickle_up("x", "y"));
    EXPECT_FALSE(runtime_state.have_new_trickle_up);
}

TEST_F(Trickles, UploadRequestIsAnEmptyFileAndStartsWatchingForResults) {
    ASSERT_EQ(0, zarvo_upload_file("result_1"));
    EXPECT_EQ("", slot.read("zarvo_ufr_result_1"));
    EXPECT_TRUE(runtime_state.have_new_upload_file);
    EXPECT_TRUE(runtime_state.watch_trickle_down);
}

TEST_F(Trickles, BothNoticesGoOutAsOneMessageTrickleFirst) {
    zarvo_send_trickle_up("v", "t");
    zarvo_upload_file("out");
    seconds(1);
    EXPECT_EQ("<have_new_trickle_up/>\n<have_new_upload_file/>\n", client_receive(shm.trickle_up));
    seconds(2);
    EXPECT_EQ("EMPTY", client_receive(shm.trickle_up));
}

TEST_F(Trickles, NoticeWaitsForAFullSlotWithoutOverwritingIt) {
    client_send(shm.trickle_up, "earlier notice");
    zarvo_send_trickle_up("v", "t");
    seconds(3);
    EXPECT_EQ("earlier notice", client_receive(shm.trickle_up));
    EXPECT_TRUE(runtime_state.have_new_trickle_up);
    seconds(1);
    EXPECT_EQ("<have_new_trickle_up/>\n", client_receive(shm.trickle_up));
    EXPECT_FALSE(runtime_state.have_new_trickle_up);
}

TEST_F(Trickles, StandaloneWritesFilesButSendsNoNotice) {
    runtime_state.standalone = true;
    ASSERT_EQ(0, zarvo_upload_file("out"));
    seconds(2);
    EXPECT_TRUE(slot.has("zarvo_ufr_out"));
    EXPECT_EQ("EMPTY", client_receive(shm.trickle_up));
}

TEST_F(Trickles, UploadStatusFilesAreReadWhenTheClientAnnouncesThem) {
    slot.write("zarvo_ufs_result_1", "<status>0</status>\n");
    slot.write("zarvo_ufs_hex", "<status>0x10</status>\n");
    slot.write("zarvo_ufs_failed", "<status>-127</status>\n");
    slot.write("zarvo_ufs_bad", "no status here\n");
    zarvo_upload_file("result_1");
    EXPECT_EQ(E_NOT_FOUND, zarvo_query_upload_status("result_1")) << "nothing read before notice";
    StderrCapture err;
    client_send(shm.trickle_down, "<upload_file_status/>");
    ticks(1);
    EXPECT_EQ(0, zarvo_query_upload_status("result_1"));
    EXPECT_EQ(16, zarvo_query_upload_status("hex"));
    EXPECT_EQ(-127, zarvo_query_upload_status("failed"));
    EXPECT_EQ(E_NOT_FOUND, zarvo_query_upload_status("bad"));
    EXPECT_EQ(E_NOT_FOUND, zarvo_query_upload_status("result_"));
    EXPECT_TRUE(contains(err.text(), "): handle_upload_file_status: can't parse zarvo_ufs_bad\n"))
        << err.text();
    // A later scan appends again, but the first result read for a name wins.
    slot.write("zarvo_ufs_result_1", "<status>5</status>\n");
    client_send(shm.trickle_down, "<upload_file_status/>");
    ticks(1);
    EXPECT_EQ(0, zarvo_query_upload_status("result_1"));
}

TEST_F(Trickles, TrickleDownChannelIsIgnoredUntilSomethingIsWatched) {
    client_send(shm.trickle_down, "<upload_file_status/>");
    seconds(1);
    EXPECT_TRUE(runtime_test::slot_full(shm.trickle_down));
}

TEST_F(Trickles, PollFindsATrickleDownFileOnlyAfterTheClientAnnouncedIt) {
    char name[64] = "";
    EXPECT_FALSE(zarvo_poll_trickle_down(name, sizeof(name))) << "nothing left from an earlier run";
    slot.write("msg_trickle_down_7", "<x/>");
    EXPECT_FALSE(zarvo_poll_trickle_down(name, sizeof(name))) << "not announced yet";
    client_send(shm.trickle_down, "<have_trickle_down/>");
    ticks(1);
    ASSERT_TRUE(zarvo_poll_trickle_down(name, sizeof(name)));
    EXPECT_STREQ("msg_trickle_down_7", name);
    EXPECT_TRUE(zarvo_poll_trickle_down(name, sizeof(name))) << "found again until removed";
}

namespace {

// The segment page of the race test below, and what its fault handler does.
void* race_page = nullptr;
size_t race_page_size = 0;

void raise_upload_while_the_notice_is_written(int) {
    runtime_state.have_new_upload_file = true;
    mprotect(race_page, race_page_size, PROT_READ | PROT_WRITE);
}

}  // namespace

// The worker may raise the upload flag while the timer thread is sending the
// trickle-up notice. The moment is staged exactly: the segment is read-only, so
// the notice's write into the slot faults, and the fault handler raises the flag
// and lets the write go on.
TEST_F(Trickles, AnUploadRaisedWhileATrickleNoticeIsSentKeepsItsOwnNotice) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer defers the fault handler this test relies on";
#endif
    long page = sysconf(_SC_PAGESIZE);
    race_page_size = (sizeof(CLIENT_SHM) + page - 1) / page * page;
    race_page = mmap(nullptr, race_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, race_page);
    CLIENT_SHM* segment = new (race_page) CLIENT_SHM{};
    runtime_state.shm = segment;
    runtime_state.have_new_trickle_up = true;

    struct sigaction on_fault {
    }, before{};
    on_fault.sa_handler = raise_upload_while_the_notice_is_written;
    sigemptyset(&on_fault.sa_mask);
    ASSERT_EQ(0, sigaction(SIGSEGV, &on_fault, &before));
    ASSERT_EQ(0, mprotect(race_page, race_page_size, PROT_READ));
    send_trickle_notice();
    sigaction(SIGSEGV, &before, nullptr);

    EXPECT_TRUE(runtime_state.have_new_upload_file);  // the fault really came during the send
    EXPECT_FALSE(runtime_state.have_new_trickle_up);
    EXPECT_EQ("<have_new_trickle_up/>\n", client_receive(segment->trickle_up));
    send_trickle_notice();
    EXPECT_EQ("<have_new_upload_file/>\n", client_receive(segment->trickle_up));
    EXPECT_FALSE(runtime_state.have_new_upload_file);

    runtime_state.shm = &shm;
    munmap(race_page, race_page_size);
}
