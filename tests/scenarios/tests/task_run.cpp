/*
 * Runs one task as a separate process tree and hands the test what it leaves behind. A test fills
 * the slot and home directories, sets the public fields and calls run(), which forks, polls for
 * the end and fires registered triggers between polls; afterwards the readers parse the files
 * afresh on each call. The two paths tie this together: they reach the child through its working
 * directory and environment, and the home path also marks the processes killed before the
 * destructor deletes both directories.
 */
#include "tests/scenarios/tests/task_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "sim/hypervisor/token_split.h"

namespace {

// A file that is missing or cannot be opened reads as empty text, so logs can be polled before the
// task has created them.
std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double seconds_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

std::string new_temp_dir(const std::string& kind) {
    std::string pattern = "/tmp/vmharbor-scenario-" + kind + "-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy. A
    // failure becomes an empty string, which the constructor reports.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// The first-checkpoint offset vmharbor draws when its disk image was modified
// at `mtime` and it starts in second `now`.
int checkpoint_offset(time_t mtime, time_t now) {
    // This has to repeat the program's own arithmetic exactly, or choose_image_time() picks
    // useless times. The product wraps around as unsigned. A draw of 0.012345 gives n = 1234 and
    // an offset of 1234 % 600 = 34 seconds.
    srand(static_cast<unsigned>(mtime) * static_cast<unsigned>(now));
    long n = static_cast<long>(rand() / 2147483647.0 * 100000);
    return static_cast<int>(n % 600);
}

// The stand-in's VM processes (and any VBoxManage left waiting) carry the
// VirtualBox home in their environment: that finds every process this run
// started, whoever its parent is now.
std::vector<pid_t> processes_of_home(const std::string& home) {
    std::vector<pid_t> found;
    const std::string marker = "VBOX_USER_HOME=" + home;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        std::string environment = whole_file(std::string("/proc/") + entry->d_name + "/environ");
        for (size_t at = 0; at < environment.size();) {
            size_t end = environment.find('\0', at);
            if (end == std::string::npos) end = environment.size();
            // The whole entry has to match, so a home whose path merely begins with this one is
            // not taken for it.
            if (environment.compare(at, end - at, marker) == 0) {
                found.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    closedir(proc);
    return found;
}

void end_processes_of_home(const std::string& home) {
    for (pid_t pid : processes_of_home(home)) {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
    }
}

// One line of the stand-in's command log: quoted, backslash-escaped arguments.
std::vector<std::string> command_arguments(const std::string& line) {
    std::vector<std::string> arguments;
    EXPECT_TRUE(sim::split_tokens(line, arguments)) << line;
    return arguments;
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

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts occurrences that do not overlap, so two on one line count twice and "aa" is found twice
// in "aaaa". The part must not be empty, since the search would then not advance.
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TaskRun::TaskRun() : slot_dir(new_temp_dir("slot")), home_dir(new_temp_dir("home")) {
    EXPECT_FALSE(slot_dir.empty());
    EXPECT_FALSE(home_dir.empty());
}

TaskRun::~TaskRun() {
    // The processes go first, as they could still write into the directories removed below.
    end_processes_of_home(home_dir);
    // HasFailure() looks at the whole current test, so with two runs in one test a failure in
    // either makes both print their logs.
    if (::testing::Test::HasFailure()) {
        fprintf(stderr, "---- stderr.txt ----\n%s\n---- client log (without heartbeats) ----\n", log().c_str());
        std::istringstream lines(slot_file("zarvo_client_log.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!contains(line, " sent:heartbeat ")) fprintf(stderr, "%s\n", line.c_str());
        fprintf(stderr, "---- VBoxManage commands ----\n");
        for (const std::string& command : commands()) fprintf(stderr, "%s\n", command.c_str());
    }
    if (slot_dir.empty() || home_dir.empty()) return;
    std::string remove = "rm -rf '" + slot_dir + "' '" + home_dir + "'";
    if (system(remove.c_str()) != 0) ADD_FAILURE() << "cannot remove " << slot_dir << " and " << home_dir;
}

void TaskRun::write_slot_file(const std::string& name, const std::string& content) const {
    std::string path = slot_dir + "/" + name;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir((slot_dir + "/" + name.substr(0, slash)).c_str(), 0755);
    std::ofstream out(path, std::ios::binary);
    out << content;
    EXPECT_TRUE(out.good()) << path;
}

void TaskRun::write_job(const std::string& inner_xml) const {
    write_slot_file("vbox_job.xml", "<vbox_job>\n" + inner_xml + "</vbox_job>\n");
}

void TaskRun::write_guest(const std::string& script) const { write_slot_file("vm_image.vdi", script); }

void TaskRun::write_faults(const std::string& rules) const {
    // Replaced in one step: a command started meanwhile reads the old rules or the new, never half.
    std::string path = home_dir + "/sim-faults.txt";
    {
        // The inner block closes the stream, and so flushes it, before the rename puts the file in
        // place.
        std::ofstream out(path + ".new");
        out << rules;
    }
    EXPECT_EQ(rename((path + ".new").c_str(), path.c_str()), 0) << path;
}

void TaskRun::drop_shared_file(const std::string& name, const std::string& content) const {
    std::string part = "shared/.incoming-" + name;
    write_slot_file(part, content);
    std::string from = slot_dir + "/" + part, to = slot_dir + "/shared/" + name;
    EXPECT_EQ(rename(from.c_str(), to.c_str()), 0) << to << ": " << strerror(errno);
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

// A small first-checkpoint offset (at most 9 s) whichever of the next three
// seconds vmharbor starts in, so checkpoint scenarios need not wait minutes.
void TaskRun::choose_image_time() const {
    std::string image = slot_dir + "/vm_image.vdi";
    if (access(image.c_str(), F_OK) != 0) return;
    time_t now = time(nullptr);
    // The search goes on until a time fits. If the draws are spread evenly, the chance is about
    // (10/600)^3, one in 216,000, so a great many times are tried.
    for (time_t mtime = 1600000000;; ++mtime) {
        if (checkpoint_offset(mtime, now) <= 9 && checkpoint_offset(mtime, now + 1) <= 9 &&
            checkpoint_offset(mtime, now + 2) <= 9) {
            struct utimbuf times = {mtime, mtime};
            EXPECT_EQ(utime(image.c_str(), &times), 0);
            return;
        }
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
    // Failures from earlier in the same test count too, so a badly prepared slot is not run. The
    // -1 lies outside 0-255 and cannot be mistaken for an exit status.
    if (::testing::Test::HasFailure()) return -1;
    // Has to come after the last write to the image, because a later write would change its
    // modification time again.
    choose_image_time();

    std::vector<std::string> argv;
    if (without_client) {
        argv.push_back(vmharbor);
    } else {
        // The client's limit lies 60 s past the deadline kept below, for example 210 for a timeout
        // of 150, so this function's deadline comes first.
        argv = {client, "--slot", slot_dir, "--set", "time_limit=" + std::to_string(static_cast<int>(timeout) + 60)};
        for (const std::string& setting : settings) argv.insert(argv.end(), {"--set", setting});
        for (const std::string& action : actions) argv.insert(argv.end(), {"--action", action});
        argv.insert(argv.end(), {"--", vmharbor});
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The child gets just these entries and not the test runner's environment, so variables set on
    // the host cannot influence the task.
    std::vector<std::string> environment = {
        "PATH=" + sim + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "VBOX_USER_HOME=" + home_dir, "HOME=" + home_dir, "LC_ALL=C"};
    if (online_timeout > 0) environment.push_back("VMHARBOR_TEST_ONLINE_TIMEOUT=" + std::to_string(online_timeout));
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
        // Polling without blocking leaves room for the triggers and the deadline. The end is
        // tested first, so a trigger whose text appears only just before the exit may not fire.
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

std::string TaskRun::slot_file(const std::string& name) const { return whole_file(slot_dir + "/" + name); }

bool TaskRun::slot_has(const std::string& name) const { return access((slot_dir + "/" + name).c_str(), F_OK) == 0; }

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

std::vector<std::string> TaskRun::commands() const {
    std::vector<std::string> joined_lines;
    std::istringstream lines(whole_file(home_dir + "/sim-commands.log"));
    for (std::string line; std::getline(lines, line);) {
        std::string joined;
        for (const std::string& argument : command_arguments(line)) {
            // Only a "-q" ahead of the other arguments is dropped. Joining loses the quoting, so
            // an argument with a blank in it looks like two.
            if (joined.empty() && argument == "-q") continue;
            joined += (joined.empty() ? "" : " ") + argument;
        }
        joined_lines.push_back(joined);
    }
    return joined_lines;
}

int TaskRun::count_commands(const std::string& part) const {
    int count = 0;
    for (const std::string& command : commands()) count += contains(command, part) ? 1 : 0;
    return count;
}

size_t TaskRun::home_process_count() const { return processes_of_home(home_dir).size(); }

std::string TaskRun::syntax_errors() const { return whole_file(home_dir + "/sim-syntax-errors.log"); }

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

// The arguments pass through the shell, so the caller quotes them where needed. A result of -1
// means that the shell did not exit normally.
int TaskRun::vboxmanage(const std::string& arguments) const {
    std::string command = "cd '" + slot_dir + "' && VBOX_USER_HOME='" + home_dir + "' '" + VMHARBOR_BIN_DIR +
                          "/sim/VBoxManage' " + arguments + " >/dev/null 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
