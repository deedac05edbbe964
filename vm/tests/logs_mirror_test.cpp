// The slot copies of VBox.log and VBoxSVC.log stay byte-identical to their
// sources while the sources grow, shrink, are replaced, rotated, removed and
// written anew, with both logs changing between the same reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_slot_fixture.h"
#include "test_files.h"
#include "vm/vbox_vm.h"

namespace {

// Time-stamped lines until the text is exactly `size` bytes; `tag` makes
// texts of the same size differ everywhere.
std::string lines_of_size(size_t size, char tag) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        char line[80];
        snprintf(line, sizeof(line), "00:%02d:%02d.%06d %c line %06d\n", (n / 60) % 60, n % 60, n, tag, n);
        text += line;
    }
    text.resize(size);
    if (size) text[size - 1] = '\n';
    return text;
}

void replace_by_rename(const std::string& path, const std::string& text) {
    std::string next = path + ".next";
    write_file(next, text);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
}

class LogsMirrorTest : public LogSlotTest {
protected:
    // Reads both logs the way a poll and a failure report do: tails and whole.
    void read_both(bool whole) {
        std::string text;
        vm.read_vm_log(text, !whole, whole ? 0 : 8192);
        vm.read_service_log(text, !whole, whole ? 0 : 8192);
    }

    void expect_copies_identical(const std::string& step) {
        EXPECT_EQ(read_whole(slot_path("VBox.log")), read_whole(vm_log())) << "VM log after " << step;
        EXPECT_EQ(read_whole(slot_path("VBoxSVC.log")), read_whole(service_log()))
            << "service log after " << step;
    }
};

// Every change happens to both sources between the same two reads, so the
// two copies' bookkeeping must not mix; reads alternate between tails and
// whole reads.
TEST_F(LogsMirrorTest, BothCopiesFollowEveryKindOfChange) {
    struct STEP {
        const char* name;
        void (*change)(const std::string& source);
    };
    const STEP steps[] = {
        {"created", [](const std::string& s) { write_file(s, lines_of_size(5000, 'a')); }},
        {"grown by a line", [](const std::string& s) { write_file(s, "00:10:00.000000 one more\n", true); }},
        {"grown past the copy buffer",
         [](const std::string& s) { write_file(s, lines_of_size(300000, 'b'), true); }},
        {"left alone", [](const std::string&) {}},
        {"grown by a partial line",
         [](const std::string& s) { write_file(s, "00:10:01.000000 half", true); }},
        {"its partial line finished", [](const std::string& s) { write_file(s, " a line\n", true); }},
        {"truncated to a short text", [](const std::string& s) { write_file(s, lines_of_size(700, 'c')); }},
        {"truncated to nothing", [](const std::string& s) { write_file(s, ""); }},
        {"grown from nothing", [](const std::string& s) { write_file(s, lines_of_size(9000, 'd'), true); }},
        {"replaced by a file of the same size",
         [](const std::string& s) { replace_by_rename(s, lines_of_size(9000, 'e')); }},
        {"replaced by a shorter file",
         [](const std::string& s) { replace_by_rename(s, lines_of_size(1200, 'f')); }},
        {"replaced by a longer file",
         [](const std::string& s) { replace_by_rename(s, lines_of_size(70000, 'g')); }},
        {"rotated to .1 and started anew",
         [](const std::string& s) {
             ASSERT_EQ(rename(s.c_str(), (s + ".1").c_str()), 0);
             write_file(s, lines_of_size(70000, 'h'));
         }},
        {"removed and written anew with the same size",
         [](const std::string& s) {
             ASSERT_EQ(unlink(s.c_str()), 0);
             write_file(s, lines_of_size(70000, 'i'));
         }},
        {"truncated and regrown past its old size between two reads",
         [](const std::string& s) { write_file(s, lines_of_size(90000, 'j')); }},
        {"grown after the regrowth",
         [](const std::string& s) { write_file(s, "00:20:00.000000 end\n", true); }},
    };
    bool whole = false;
    for (const STEP& step : steps) {
        step.change(vm_log());
        step.change(service_log());
        read_both(whole);
        whole = !whole;
        expect_copies_identical(step.name);
    }
}

// A source that disappears leaves the last copy as it was; when it comes
// back the copy follows it again.
TEST_F(LogsMirrorTest, MissingSourceKeepsTheLastCopy) {
    write_file(vm_log(), lines_of_size(4000, 'a'));
    write_file(service_log(), lines_of_size(3000, 'b'));
    read_both(false);
    const std::string vm_copy = read_whole(slot_path("VBox.log"));
    const std::string service_copy = read_whole(slot_path("VBoxSVC.log"));

    ASSERT_EQ(unlink(vm_log().c_str()), 0);
    ASSERT_EQ(unlink(service_log().c_str()), 0);
    std::string text;
    vm.read_vm_log(text, true, 8192);
    EXPECT_EQ(text, vm_copy);  // the reader falls back to the slot copy
    read_both(true);
    EXPECT_EQ(read_whole(slot_path("VBox.log")), vm_copy);
    EXPECT_EQ(read_whole(slot_path("VBoxSVC.log")), service_copy);

    write_file(vm_log(), lines_of_size(2000, 'c'));
    write_file(service_log(), lines_of_size(6000, 'd'));
    read_both(false);
    expect_copies_identical("the sources came back");
}

// Someone removing the slot copy between reads (a cleanup of the slot) gets
// a whole new copy, not an append onto nothing.
TEST_F(LogsMirrorTest, RemovedSlotCopyIsCopiedWhole) {
    write_file(vm_log(), lines_of_size(20000, 'a'));
    write_file(service_log(), lines_of_size(20000, 'b'));
    read_both(false);
    ASSERT_EQ(unlink((slot_path("VBox.log")).c_str()), 0);
    ASSERT_EQ(unlink((slot_path("VBoxSVC.log")).c_str()), 0);
    write_file(vm_log(), "00:30:00.000000 after the cleanup\n", true);
    read_both(false);
    expect_copies_identical("the slot copies were removed and the sources grew");
    ASSERT_EQ(unlink((slot_path("VBox.log")).c_str()), 0);
    read_both(true);  // the sources did not change this time
    expect_copies_identical("the slot copy was removed again");
}

}  // namespace
