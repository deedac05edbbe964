// Two tasks at once in two slots that share one VirtualBox home, as on a volunteer's computer
// where every task runs under the same user. Their images are copies of one project image and
// so carry the same UUID, which VirtualBox registers only once (Media.ACopyCarriesTheUuid...):
// each VM gets its copy under a UUID of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "tests/scenarios/tests/scenario_tables.h"

namespace {

TEST(SharedHome, TwoSlotsRunAtOnceAndBothComplete) {
    TaskRun first, second;
    const std::string own_home = second.home_dir;
    second.home_dir = first.home_dir;
    const std::string image = working_guest(3) + "#sim-uuid 5a5a5a5a-1111-4222-8333-444444444444\n";
    int slot = 3;
    for (TaskRun* run : {&first, &second}) {
        run->write_job(BASIC_JOB);
        run->write_guest(image);
        run->settings = {"result_name=shared_home_task_" + std::to_string(slot),
                         "slot_number=" + std::to_string(slot), "checkpoint_period=3600",
                         "restart_max_delay=1"};
        ++slot;
    }
    int first_status = -1, second_status = -1;
    std::thread other([&] { second_status = second.run(180); });
    first_status = first.run(180);
    other.join();

    EXPECT_EQ(first_status, 0);
    EXPECT_EQ(second_status, 0);
    for (TaskRun* run : {&first, &second}) {
        EXPECT_EQ(run->slot_file("zarvo_finish_called"), "0\n") << run->log();
        EXPECT_TRUE(contains(run->log(), "VM Completion File Detected.")) << run->log();
    }
    EXPECT_NE(first.vm_name(), second.vm_name());
    // The last opening of each copy is its attach: under a fresh UUID, not the image's.
    std::ifstream in(first.home_dir + "/VBoxSVC.log");
    std::string service_log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string attached[2];
    for (int i = 0; i < 2; ++i) {
        std::string opened = "Opened medium '" + (i ? second : first).slot_dir + "/vm_image.vdi' {";
        size_t at = service_log.rfind(opened);
        ASSERT_NE(at, std::string::npos) << service_log;
        attached[i] = service_log.substr(at + opened.size(), 36);
        EXPECT_NE(attached[i], "5a5a5a5a-1111-4222-8333-444444444444");
    }
    EXPECT_NE(attached[0], attached[1]);
    EXPECT_EQ(first.syntax_errors(), "");
    EXPECT_EQ(rmdir(own_home.c_str()), 0);
}

}  // namespace
