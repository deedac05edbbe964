// A fixture that runs the controller against the VBoxManage stand-in: a
// fresh slot directory (the working directory) and VirtualBox home per
// test (also HOME, so nothing lands in the real home directory), the
// stand-in first on PATH, and readers for the stand-in's command log and
// syntax-error record.
#ifndef VMHARBOR_VM_TESTS_STAND_IN_FIXTURE_H
#define VMHARBOR_VM_TESTS_STAND_IN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/fake_clock.h"

// One VBoxManage invocation as the stand-in received it: argv[1]...
typedef std::vector<std::string> ARGV;

class StandInTest : public ::testing::Test {
public:
    // The controllers' clock (give it to each one: vm.clock = &test_clock): its sleeps pass at
    // once.
    QUICK_CLOCK test_clock;
    // Every sleep on test_clock: the pauses run_vboxmanage asked for, and the looks of the waits.
    std::vector<double>& pauses = test_clock.sleeps;

protected:
    void SetUp() override;
    void TearDown() override;

    // Puts a VBoxManage first on PATH that prints text (whatever its
    // arguments) and exits 0, for output the stand-in never gives.
    void use_canned_output(const std::string& text);
    // Replaces the stand-in's fault file: the rules, then kQuickTiming.
    void write_faults(const std::string& rules);
    static const char kQuickTiming[];
    // Writes init_data.xml into the slot and loads it into the runtime.
    void load_init_data(const std::string& inner_xml);
    // Every invocation so far, decoded; the leading "-q" is dropped.
    std::vector<ARGV> commands() const;
    // Drops the invocations logged so far (keeps the stand-in's VM state).
    void forget_commands();
    // The syntax-error record, empty when there is none.
    std::string syntax_errors() const;
    // Contents of a file in the slot directory ("" when missing).
    std::string slot_file(const std::string& name) const;

    std::string slot_dir;
    std::string home_dir;

private:
    std::string saved_cwd_;
    std::string saved_path_;
    std::string saved_user_home_;
    bool had_user_home_ = false;
    std::string saved_home_;
    bool had_home_ = false;
    size_t commands_seen_ = 0;
};

// Renders an invocation as one line with each argument in brackets, for
// readable failure messages: [createvm] [--name] [vm].
std::string show(const ARGV& argv);

#endif  // VMHARBOR_VM_TESTS_STAND_IN_FIXTURE_H
