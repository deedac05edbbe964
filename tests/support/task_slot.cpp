#include "tests/support/task_slot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/hypervisor/token_split.h"
#include "tests/support/home_processes.h"

namespace test_support {

namespace {

std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string new_temp_dir(const std::string& name) {
    std::string pattern = "/tmp/vmharbor-" + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TaskSlot::TaskSlot(const std::string& kind)
    : slot_dir(new_temp_dir(kind + "-slot")), home_dir(new_temp_dir(kind + "-home")) {
    EXPECT_FALSE(slot_dir.empty());
    EXPECT_FALSE(home_dir.empty());
}

TaskSlot::~TaskSlot() {
    if (!home_dir.empty()) end_processes_of_home(home_dir);
    if (::testing::Test::HasFailure() && !slot_dir.empty()) {
        fprintf(stderr, "---- stderr.txt ----\n%s\n", log().c_str());
        if (slot_has("zarvo_client_log.txt")) {
            fprintf(stderr, "---- client log (without heartbeats) ----\n");
            std::istringstream lines(slot_file("zarvo_client_log.txt"));
            for (std::string line; std::getline(lines, line);)
                if (!contains(line, " sent:heartbeat ")) fprintf(stderr, "%s\n", line.c_str());
        }
        fprintf(stderr, "---- VBoxManage commands ----\n");
        for (const std::string& command : commands()) fprintf(stderr, "%s\n", command.c_str());
    }
    if (slot_dir.empty() || home_dir.empty()) return;
    const std::string& slot_top = slot_root_.empty() ? slot_dir : slot_root_;
    std::string remove = "rm -rf '" + slot_top + "' '" + home_dir + "'";
    if (system(remove.c_str()) != 0) ADD_FAILURE() << "cannot remove " << slot_dir << " and " << home_dir;
}

void TaskSlot::deepen_slot(size_t length) {
    if (slot_root_.empty()) slot_root_ = slot_dir;
    while (slot_dir.size() < length) {
        std::string part(std::min<size_t>(100, length - slot_dir.size()), 's');
        slot_dir += "/" + part;
        EXPECT_EQ(mkdir(slot_dir.c_str(), 0755), 0) << slot_dir;
    }
}

void TaskSlot::write_slot_file(const std::string& name, const std::string& content) const {
    std::string path = slot_dir + "/" + name;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir((slot_dir + "/" + name.substr(0, slash)).c_str(), 0755);
    std::ofstream out(path, std::ios::binary);
    out << content;
    EXPECT_TRUE(out.good()) << path;
}

void TaskSlot::write_job(const std::string& inner_xml) const {
    write_slot_file("vbox_job.xml", "<vbox_job>\n" + inner_xml + "\n</vbox_job>\n");
}

void TaskSlot::write_guest(const std::string& script) const { write_slot_file("vm_image.vdi", script); }

void TaskSlot::write_faults(const std::string& rules) const {
    std::string path = home_dir + "/sim-faults.txt";
    {
        std::ofstream out(path + ".new");
        out << rules;
    }
    EXPECT_EQ(rename((path + ".new").c_str(), path.c_str()), 0) << path;
}

void TaskSlot::drop_shared_file(const std::string& name, const std::string& content) const {
    std::string part = "shared/.incoming-" + name;
    write_slot_file(part, content);
    std::string from = slot_dir + "/" + part, to = slot_dir + "/shared/" + name;
    EXPECT_EQ(rename(from.c_str(), to.c_str()), 0) << to << ": " << strerror(errno);
}

int TaskSlot::checkpoint_offset(time_t mtime, time_t now) {
    srand(static_cast<unsigned>(mtime) * static_cast<unsigned>(now));
    long n = static_cast<long>(rand() / 2147483647.0 * 100000);
    return static_cast<int>(n % 600);
}

time_t TaskSlot::choose_image_time() const {
    std::string image = slot_dir + "/vm_image.vdi";
    if (access(image.c_str(), F_OK) != 0) return 0;
    time_t now = time(nullptr);
    for (time_t mtime = 1600000000;; ++mtime) {
        if (checkpoint_offset(mtime, now) <= 9 && checkpoint_offset(mtime, now + 1) <= 9 &&
            checkpoint_offset(mtime, now + 2) <= 9) {
            struct utimbuf times = {mtime, mtime};
            EXPECT_EQ(utime(image.c_str(), &times), 0) << "cannot set the time of " << image;
            return mtime;
        }
    }
}

std::string TaskSlot::slot_file(const std::string& name) const { return whole_file(slot_dir + "/" + name); }

bool TaskSlot::slot_has(const std::string& name) const {
    return access((slot_dir + "/" + name).c_str(), F_OK) == 0;
}

std::vector<std::string> TaskSlot::commands() const {
    std::vector<std::string> joined_lines;
    std::istringstream lines(whole_file(home_dir + "/sim-commands.log"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> arguments;
        EXPECT_TRUE(sim::split_tokens(line, arguments)) << line;
        std::string joined;
        for (const std::string& argument : arguments) {
            if (joined.empty() && argument == "-q") continue;
            joined += (joined.empty() ? "" : " ") + argument;
        }
        joined_lines.push_back(joined);
    }
    return joined_lines;
}

int TaskSlot::count_commands(const std::string& part) const {
    int count = 0;
    for (const std::string& command : commands()) count += contains(command, part) ? 1 : 0;
    return count;
}

std::string TaskSlot::syntax_errors() const { return whole_file(home_dir + "/sim-syntax-errors.log"); }

}  // namespace test_support
