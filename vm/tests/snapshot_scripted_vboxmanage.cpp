#include "snapshot_scripted_vboxmanage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_files.h"
#include "vm/vboxmanage_runner.h"

namespace {

// Logs "[arg] [arg] ..." per call (after -q), prints the answer file for "<command>.<word>"
// (a path word by its last component) or "<command>", and fails when the argument text holds a line of the "fail" file.
const char kScript[] = R"SCRIPT(#!/bin/sh
dir=$(dirname "$0")
shift   # -q
line=""
for a in "$@"; do line="$line${line:+ }[$a]"; done
printf '%s\n' "$line" >> "$dir/invocations.log"
if [ -s "$dir/fail" ] && printf '%s\n' "$*" | grep -qF -f "$dir/fail"; then
  echo "VBoxManage: error: Could not find a registered object"
  echo "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component SessionMachine, interface IMachine"
  exit 1
fi
for word in "$@"; do
  [ "$word" = "$1" ] && continue
  key=$(basename -- "$word" 2>/dev/null)
  if [ -n "$key" ] && [ -f "$dir/answer.$1.$key" ]; then cat "$dir/answer.$1.$key"; exit 0; fi
done
if [ -f "$dir/answer.$1" ]; then cat "$dir/answer.$1"; fi
exit 0
)SCRIPT";

}  // namespace

void ScriptedVBoxManageTest::SetUp() {
    slot_dir = make_temp_dir("slot");
    home_dir = make_temp_dir("vbox");
    fake_dir = make_temp_dir("fake");
    ASSERT_FALSE(slot_dir.empty() || home_dir.empty() || fake_dir.empty());
    write_file(fake_dir + "/VBoxManage", kScript);
    ASSERT_EQ(chmod((fake_dir + "/VBoxManage").c_str(), 0755), 0);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(chdir(slot_dir.c_str()), 0);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", (fake_dir + ":" + saved_path_).c_str(), 1);
    setenv("VBOX_USER_HOME", home_dir.c_str(), 1);
}

void ScriptedVBoxManageTest::TearDown() {
    if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd_;
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("VBOX_USER_HOME");
    for (const std::string& dir : {slot_dir, home_dir, fake_dir}) {
        if (!remove_temp_dir(dir)) ADD_FAILURE() << "could not remove " << dir;
    }
}

void ScriptedVBoxManageTest::answer(const std::string& command, const std::string& subcommand,
                                    const std::string& output) {
    write_file(fake_dir + "/answer." + command + (subcommand.empty() ? "" : "." + subcommand), output);
}

void ScriptedVBoxManageTest::fail_when(const std::string& pattern) {
    std::ofstream out(fake_dir + "/fail", std::ios::app);
    out << pattern << "\n";
}

std::vector<std::string> ScriptedVBoxManageTest::invocations() const {
    std::ifstream in(fake_dir + "/invocations.log");
    std::vector<std::string> lines;
    std::string line;
    size_t index = 0;
    while (std::getline(in, line)) {
        if (index++ >= seen_) lines.push_back(line);
    }
    return lines;
}

// The log itself is kept: with 3 lines seen and 2 new ones, seen_ becomes 5.
void ScriptedVBoxManageTest::forget_invocations() { seen_ += invocations().size(); }

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}
