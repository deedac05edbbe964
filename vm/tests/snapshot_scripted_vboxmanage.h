// A tiny scripted VBoxManage for tests that need outputs the stateful
// stand-in never prints (listings without a current snapshot, a UUID
// without its closing parenthesis, a medium held by an unknown VM). It is a
// real program on PATH: it records every argument vector and answers from
// files the test writes.
#ifndef VMHARBOR_VM_TESTS_SNAPSHOT_SCRIPTED_VBOXMANAGE_H
#define VMHARBOR_VM_TESTS_SNAPSHOT_SCRIPTED_VBOXMANAGE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/fake_clock.h"
#include "tests/support/stderr_capture.h"

class ScriptedVBoxManageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The output printed for every invocation whose VBoxManage command (the
    // word after -q) and a later word match, e.g. ("snapshot", "list"); a path
    // matches by its last component. An empty word matches any invocation of
    // the command.
    void answer(const std::string& command, const std::string& subcommand, const std::string& output);
    // Every invocation whose argument text contains `pattern` fails with
    // VBOX_E_OBJECT_NOT_FOUND (0x80bb0001).
    void fail_when(const std::string& pattern);
    // Each invocation so far as "[arg] [arg] ...", without the leading -q.
    std::vector<std::string> invocations() const;
    void forget_invocations();

    // The controllers' clock (give it to each one: vm.clock = &test_clock): its sleeps pass at
    // once.
    QUICK_CLOCK test_clock;

    std::string slot_dir;  // the working directory during the test
    std::string home_dir;  // VBOX_USER_HOME
    std::string fake_dir;  // holds the script and its files

private:
    std::string saved_cwd_;
    std::string saved_path_;
    size_t seen_ = 0;
};

using test_support::StderrCapture;

// How often `part` occurs in `text`.
int count_of(const std::string& text, const std::string& part);

#endif  // VMHARBOR_VM_TESTS_SNAPSHOT_SCRIPTED_VBOXMANAGE_H
