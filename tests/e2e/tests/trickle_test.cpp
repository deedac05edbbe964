// Trickles under the substitute client, which keeps a copy of every
// "trickle_up.xml" it is told about: none may be replaced before it is taken.
#include <dirent.h>

#include "tests/e2e/tests/guest_scripts.h"
#include "tests/e2e/tests/task_fixture.h"

namespace {

class TrickleTest : public TaskTest {
protected:
    std::vector<std::string> kept_trickles() const {
        std::vector<std::string> texts;
        std::string dir = slot_dir + "/zarvo_client_trickles";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* entry = readdir(d)) {
                if (entry->d_name[0] != '.')
                    texts.push_back(slot_file(std::string("zarvo_client_trickles/") + entry->d_name));
            }
            closedir(d);
        }
        return texts;
    }
    int kept_with(const std::string& part) const {
        int n = 0;
        for (const std::string& text : kept_trickles()) n += contains(text, part) ? 1 : 0;
        return n;
    }
};

// Two guest trickles at once, a periodic trickle due in every pass, and a
// last guest trickle written together with the completion file: the client
// gets each exactly once.
TEST_F(TrickleTest, EachTrickleReachesTheClientOnce) {
    write_job(
        "<os_name>Linux26</os_name>\n<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n"
        "<completion_trigger_file>done</completion_trigger_file>\n"
        "<trickle_trigger_file>first</trickle_trigger_file>\n"
        "<trickle_trigger_file>second</trickle_trigger_file>\n"
        "<trickle_trigger_file>last</trickle_trigger_file>\n");
    write_guest(
        guest_doing("sleep 1\nwrite first <a>1</a>\nwrite second <b>2</b>\nsleep 24\n"
                    "write last <c>3</c>\nwrite done 0\n"));
    start_under_client({"--segment", "mmap", "--set", "checkpoint_period=3600", "--time_limit", "150"},
                       {"--trickle", "1"});
    EXPECT_EQ(wait_for_exit(170), 0);
    EXPECT_EQ(client_summary_value("outcome"), "finished");
    EXPECT_EQ(kept_with("<variety>first</variety>\n<a>1</a>"), 1);
    EXPECT_EQ(kept_with("<variety>second</variety>\n<b>2</b>"), 1);
    EXPECT_EQ(kept_with("<variety>last</variety>\n<c>3</c>"), 1);
    // The periodic ones went between them, each kept as well.
    int periodic = kept_with("<variety>cpu_time</variety>");
    EXPECT_GE(periodic, 3);
    EXPECT_EQ(std::to_string(kept_trickles().size()), client_summary_value("trickles_kept"));
    EXPECT_EQ(client_summary_value("trickle_notices"), client_summary_value("trickles_kept"));
    EXPECT_FALSE(slot_has("shared/first") || slot_has("shared/second") || slot_has("shared/last"));
}

}  // namespace
