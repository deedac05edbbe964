#include "stand_in_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/zarvo_api.h"
#include "test_files.h"
#include "sim/hypervisor/token_split.h"
#include "vm/vboxmanage_runner.h"

namespace {

// Decodes one line of quoted tokens ("a" "b \"c\"").
ARGV decode_line(const std::string& line) {
    ARGV argv;
    EXPECT_TRUE(sim::split_tokens(line, argv)) << line;
    return argv;
}

}  // namespace

void StandInTest::SetUp() {
    pauses.clear();

    slot_dir = make_temp_dir("slot");
    home_dir = make_temp_dir("vbox");
    ASSERT_FALSE(slot_dir.empty());
    ASSERT_FALSE(home_dir.empty());

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(chdir(slot_dir.c_str()), 0);

    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    std::string stand_in_dir = std::string(VMHARBOR_BIN_DIR) + "/sim";
    ASSERT_EQ(access((stand_in_dir + "/VBoxManage").c_str(), X_OK), 0)
        << "the VBoxManage stand-in is not built";
    setenv("PATH", (stand_in_dir + ":" + saved_path_).c_str(), 1);

    const char* user_home = getenv("VBOX_USER_HOME");
    had_user_home_ = user_home != nullptr;
    saved_user_home_ = user_home ? user_home : "";
    setenv("VBOX_USER_HOME", home_dir.c_str(), 1);

    const char* home = getenv("HOME");
    had_home_ = home != nullptr;
    saved_home_ = home ? home : "";
    setenv("HOME", home_dir.c_str(), 1);
    write_faults("");
}

void StandInTest::TearDown() {
    if (!saved_cwd_.empty()) {
        // Nothing to do if this fails; the directories are removed by path.
        (void)chdir(saved_cwd_.c_str());
    }
    setenv("PATH", saved_path_.c_str(), 1);
    if (had_home_) {
        setenv("HOME", saved_home_.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    if (had_user_home_) {
        setenv("VBOX_USER_HOME", saved_user_home_.c_str(), 1);
    } else {
        unsetenv("VBOX_USER_HOME");
    }
    for (const std::string& dir : {slot_dir, home_dir}) {
        if (!remove_temp_dir(dir)) ADD_FAILURE() << "could not remove " << dir;
    }
}

void StandInTest::use_canned_output(const std::string& text) {
    std::string dir = slot_dir + "/canned";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    {
        std::ofstream(dir + "/output.txt") << text;
        std::ofstream script(dir + "/VBoxManage");
        script << "#!/bin/sh\ncat '" << dir << "/output.txt'\n";
    }
    ASSERT_EQ(chmod((dir + "/VBoxManage").c_str(), 0700), 0);
    setenv("PATH", (dir + ":" + getenv("PATH")).c_str(), 1);
}

// The retries of these tests do not wait (record_pause), so the stand-in frees a session at
// once and acts at once on slow commands unless a test's own rules (which come first, and the
// first matching rule counts) say otherwise.
const char StandInTest::kQuickTiming[] = "* unlock-lag 0\n* delay 0\n";

void StandInTest::write_faults(const std::string& rules) {
    std::ofstream out(home_dir + "/sim-faults.txt", std::ios::trunc);
    out << rules << (rules.empty() || rules.back() == '\n' ? "" : "\n") << kQuickTiming;
}

void StandInTest::load_init_data(const std::string& inner_xml) {
    {
        std::ofstream out(slot_dir + "/init_data.xml", std::ios::trunc);
        out << "<app_init_data>\n" << inner_xml << "\n</app_init_data>\n";
    }
    ASSERT_EQ(zarvo_read_init_data(), 0);
}

std::vector<ARGV> StandInTest::commands() const {
    std::vector<ARGV> all;
    std::istringstream log(read_whole(home_dir + "/sim-commands.log"));
    std::string line;
    size_t index = 0;
    while (std::getline(log, line)) {
        if (index++ < commands_seen_) continue;
        ARGV argv = decode_line(line);
        if (!argv.empty() && argv[0] == "-q") argv.erase(argv.begin());
        all.push_back(argv);
    }
    return all;
}

void StandInTest::forget_commands() { commands_seen_ += commands().size(); }

std::string StandInTest::syntax_errors() const { return read_whole(home_dir + "/sim-syntax-errors.log"); }

std::string StandInTest::slot_file(const std::string& name) const {
    return read_whole(slot_dir + "/" + name);
}

std::string show(const ARGV& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        if (!text.empty()) text += ' ';
        text += "[" + arg + "]";
    }
    return text;
}
