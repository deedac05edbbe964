#include "tests/scenarios/tests/task_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/home_processes.h"

namespace {

double seconds_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The index steps over the escaped character, so an escaped backslash followed by n stays a
// backslash and an n and does not become a line break. An unknown escape yields the character
// itself, and a lone backslash at the end is kept.
std::string unescape_client_text(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char escaped = text[++i];
        out += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
    }
    return out;
}

}  // namespace

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Actions run on the thread that called run(), so a slow one delays the other triggers and the
// deadline check. An action must not call when() itself: the list is being walked at that moment
// and the insertion could move it.
void TaskRun::when(const std::string& file, const std::string& text, std::function<void(TaskRun&)> act) {
    Trigger trigger;
    trigger.file = file;
    trigger.text = text;
    trigger.act = std::move(act);
    triggers_.push_back(std::move(trigger));
}

void TaskRun::fire_triggers() {
    for (Trigger& trigger : triggers_) {
        if (trigger.fired || !contains(slot_file(trigger.file), trigger.text)) continue;
        trigger.fired = true;
        trigger.act(*this);
    }
}

int TaskRun::run(double timeout) {
    const std::string bin = VMHARBOR_BIN_DIR;
    const std::string vmharbor = bin + (shipped_program ? "/vmharbor" : "/test-build/vmharbor");
    const std::string client = bin + "/zarvo-client", sim = bin + "/sim";
    EXPECT_EQ(access(vmharbor.c_str(), X_OK), 0) << vmharbor;
    EXPECT_EQ(access((sim + "/VBoxManage").c_str(), X_OK), 0) << sim;
    if (!without_client) {
        EXPECT_EQ(access(client.c_str(), X_OK), 0) << client;
    }
    if (::testing::Test::HasFailure()) return -1;
    choose_image_time();

    std::vector<std::string> argv;
    if (without_client) {
        argv.push_back(vmharbor);
    } else {
        argv = {client, "--slot", slot_dir, "--set",
                "time_limit=" + std::to_string(static_cast<int>(timeout) + 60)};
        for (const std::string& setting : settings) argv.insert(argv.end(), {"--set", setting});
        for (const std::string& action : actions) argv.insert(argv.end(), {"--action", action});
        argv.insert(argv.end(), {"--", vmharbor});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {
        "PATH=" + sim + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "VBOX_USER_HOME=" + home_dir, "HOME=" + home_dir, "LC_ALL=C"};
    if (online_timeout > 0)
        environment.push_back("VMHARBOR_TEST_ONLINE_TIMEOUT=" + std::to_string(online_timeout));
    environment.insert(environment.end(), test_seams.begin(), test_seams.end());

    pid_t pid = fork();
    EXPECT_GE(pid, 0);
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args, env;
        for (std::string& a : argv) args.push_back(&a[0]);
        args.push_back(nullptr);
        for (std::string& e : environment) env.push_back(&e[0]);
        env.push_back(nullptr);
        if (chdir(slot_dir.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }

    double deadline = seconds_now() + timeout;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        fire_triggers();
        if (seconds_now() > deadline) {
            ADD_FAILURE() << "the task did not end within " << timeout << " s";
            kill(pid, SIGTERM);  // the client ends vmharbor's process group and writes its summary
            for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(100000);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(50000);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

std::map<std::string, std::string> TaskRun::summary() const {
    std::map<std::string, std::string> values;
    std::istringstream lines(slot_file("zarvo_client_summary.txt"));
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::vector<std::string> TaskRun::client_records(const std::string& source) const {
    std::vector<std::string> records;
    std::istringstream lines(slot_file("zarvo_client_log.txt"));
    // The tag's leading blank has to fall on the line's first blank, so the source must be the
    // entire second word. With source "event", the line "12 event app_start run=2" yields
    // "app_start run=2".
    const std::string tag = " " + source + " ";
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(' ');
        if (at == std::string::npos || line.compare(at, tag.size(), tag) != 0) continue;
        records.push_back(unescape_client_text(line.substr(at + tag.size())));
    }
    return records;
}

size_t TaskRun::home_process_count() const { return test_support::processes_of_home(home_dir).size(); }

std::string TaskRun::vm_name() const {
    std::string text = log();
    // The markers are tried in this order, so a creation line wins over a start line that stands
    // earlier in the log. The name ends at the comma: "Create VM. (abc, " gives "abc". Without a
    // marker the result is empty.
    for (const char* marker : {"Create VM. (", "Register VM. (", "Starting VM. ("}) {
        size_t at = text.find(marker);
        if (at == std::string::npos) continue;
        at += strlen(marker);
        return text.substr(at, text.find(',', at) - at);
    }
    return "";
}

int TaskRun::vboxmanage(const std::string& arguments) const {
    std::string command = "cd '" + slot_dir + "' && LC_ALL=C.UTF-8 VBOX_USER_HOME='" + home_dir + "' '" +
                          VMHARBOR_BIN_DIR + "/sim/VBoxManage' " + arguments + " >/dev/null 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
