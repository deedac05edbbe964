// How a running task ends: the guest's trigger files, the VM's own end,
// the client's requests, and the failures the loop meets on the way.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

// Job shared by the tests below, which differ in who ends the run: the guest through "done", the
// test through "later", or a client's quit request. Each writes the job and guest, lets the task
// end, then reads the log, the slot's files and the recorded VirtualBox commands. A finished task
// must unregister its VM; one that exits temporarily must keep it.
const std::string SHARED_JOB =
    "<os_name>Linux26</os_name>\n"
    "<memory_size_mb>256</memory_size_mb>\n"
    "<enable_shared_directory/>\n"
    "<completion_trigger_file>done</completion_trigger_file>\n"
    "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n";

class LoopTest : public TaskTest {
protected:
    // Starts the task and waits until its VM runs the guest.
    void start_running(const std::vector<std::string>& args = {}) {
        start(args);
        ASSERT_TRUE(wait_for_log("Guest Log: tick 1")) << log();
    }
    void expect_vm_kept() { EXPECT_EQ(count_commands("unregistervm"), 0); }
};

TEST_F(LoopTest, QuitRequestPowersOffAndKeepsTheVm) {
    // An hour between checkpoints keeps periodic snapshots out of this short run, so the zero
    // count of "take" below speaks for the quit itself.
    become_client("<checkpoint_period>3600</checkpoint_period>");
    write_job(SHARED_JOB);
    write_guest(ticking_guest());
    start_running();
    send_request("<quit/>");
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(slot_file("zarvo_temporary_exit"), "86400\n");
    EXPECT_GE(count_commands(" poweroff"), 1);
    EXPECT_EQ(count_commands(" take zarvo_"), 0);
    expect_vm_kept();
}

}  // namespace
