#include "rehearse/rehearsal.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "driver/checkpoint_offset.h"
#include "platform/procs.h"
#include "triage/causes.h"
#include "triage/task_log.h"

extern char** environ;

namespace {

const char* const IMAGE = "vm_image.vdi";

std::string whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string new_directory(const char* kind, const std::string& situation) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/vmharbor-rehearse-" + situation + "-" + kind + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// The slot starts with every file of the project directory, as the client gives a task the
// files of its app version and work unit; `copied` names them.
bool fill_slot(const std::string& project, const std::string& slot, std::vector<std::string>& copied,
               std::string& problem) {
    DIR* dir = opendir(project.c_str());
    if (!dir) {
        problem = "cannot read " + project + ": " + strerror(errno);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!is_file(project + "/" + name)) continue;
        std::ifstream in(project + "/" + name, std::ios::binary);
        std::ofstream out(slot + "/" + name, std::ios::binary);
        out << in.rdbuf();
        if (!out) {
            problem = "cannot copy " + name + " into " + slot;
            closedir(dir);
            return false;
        }
        copied.push_back(name);
    }
    closedir(dir);
    if (!is_file(slot + "/vbox_job.xml")) {
        problem = project + " holds no vbox_job.xml";
        return false;
    }
    return true;
}

bool is_guest_script(const std::string& path) { return whole_file(path).rfind("#!sim-guest", 0) == 0; }

// The situation's statements run first, right after the script's first line.
bool prefix_guest_script(const std::string& path, const char* statements) {
    std::string script = whole_file(path);
    size_t first_line_end = script.find('\n');
    if (first_line_end == std::string::npos) return false;
    script.insert(first_line_end + 1, statements);
    return write_file(path, script);
}

// The stand-in's VM processes are the stand-in itself, started under the name VBoxHeadless.
std::string program_name(int pid) {
    std::string command_line = whole_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first = command_line.substr(0, command_line.find('\0'));
    return first.substr(first.rfind('/') + 1);
}

std::vector<int> vm_processes(const std::string& home) {
    std::vector<int> vms;
    for (int pid : processes_with_environment_entry("VBOX_USER_HOME=" + home)) {
        if (program_name(pid) == "VBoxHeadless") vms.push_back(pid);
    }
    return vms;
}

void end_processes_of_home(const std::string& home) {
    for (int pid : processes_with_environment_entry("VBOX_USER_HOME=" + home)) {
        kill(pid, SIGCONT);
        kill(pid, SIGKILL);
    }
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

bool remove_tree(const std::string& dir) {
    return nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

std::string summary_value(const std::string& summary, const std::string& name) {
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "";
}

// Starts the client in its own process; -1 on failure.
pid_t start_client(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& output) {
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    FILE* out = fopen(output.c_str(), "w");
    if (out) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(out), STDERR_FILENO);
    }
    setpgid(0, 0);  // a hard stop of the rehearsal must not reach it through the terminal
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

std::vector<std::string> client_environment(const REHEARSAL_SETUP& setup, const std::string& home) {
    std::vector<std::string> environment;
    std::string path = setup.bin_dir + "/sim";
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("PATH=", 0) == 0) {
            path += ":" + entry.substr(5);
        } else if (entry.rfind("VBOX_USER_HOME=", 0) != 0 && entry.rfind("HOME=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    environment.push_back("PATH=" + path);
    environment.push_back("VBOX_USER_HOME=" + home);
    environment.push_back("HOME=" + home);
    return environment;
}

// Waits for the client, doing the situation's mishap on the way. false when it had to be killed.
bool watch_client(pid_t client, const SITUATION& situation, const REHEARSAL_SETUP& setup,
                  const std::string& slot, const std::string& home) {
    double start = wall_time();
    double vm_seen = 0;
    bool mishap_done = situation.mishap == SITUATION::NONE;
    for (;;) {
        int status;
        pid_t done = waitpid(client, &status, WNOHANG);
        if (done == client || (done < 0 && errno != EINTR)) return true;
        double now = wall_time();
        if (now - start > setup.time_limit + 60) {
            kill(-client, SIGKILL);
            waitpid(client, &status, 0);
            return false;
        }
        if (!mishap_done) {
            std::vector<int> vms = vm_processes(home);
            if (!vms.empty() && vm_seen == 0) vm_seen = now;
            if (vm_seen > 0 && now - vm_seen >= situation.mishap_after) {
                if (situation.mishap == SITUATION::KILL_VM) {
                    for (int pid : vms) kill(pid, SIGKILL);
                } else {
                    chmod(slot.c_str(), 0555);
                }
                mishap_done = true;
            }
        }
        zarvo_sleep(0.2);
    }
}

// What became of the task's progress: a finished task has none left to keep, a restarted one
// must have come back from its snapshot, a temporary exit must leave the disk image for the next
// run.
std::string progress_verdict(const REHEARSAL_RESULT& r, const std::string& log, const std::string& slot,
                             const std::vector<std::string>& copied) {
    bool image_left = false;
    for (const std::string& name : copied) {
        if (name != "vbox_job.xml" && is_file(slot + "/" + name)) image_left = true;
    }
    if (r.outcome == "finished" && r.finish_status == 0) {
        if (r.runs <= 1) return "-";
        return log.find("Restore from previously saved snapshot.") != std::string::npos
                   ? "kept: resumed from the snapshot"
                   : "lost: the restarted task began anew";
    }
    if (r.outcome == "temporary_exit") return image_left ? "kept" : "LOST: the slot's files were deleted";
    if (r.outcome == "finished") return "- (final)";
    return "unknown";
}

}  // namespace

time_t early_checkpoint_image_time(time_t now) {
    unsigned start = static_cast<unsigned>(now);
    for (unsigned m = 1600000000u; m < 1700000000u; ++m) {
        bool early = true;
        for (unsigned second = start; second < start + 3 && early; ++second) {
            early = checkpoint_offset_for_seed(m * second) <= 5;
        }
        if (early) return static_cast<time_t>(m);
    }
    return 0;
}

REHEARSAL_RESULT rehearse(const SITUATION& situation, const REHEARSAL_SETUP& setup) {
    REHEARSAL_RESULT result;
    result.situation = situation.name;
    if (situation.mishap == SITUATION::LOCK_SLOT && geteuid() == 0) {
        result.skipped = "root writes into any directory";
        return result;
    }
    if (*situation.guest_prefix && setup.real_guest) {
        result.skipped = "needs a guest script";
        return result;
    }
    std::string slot = new_directory("slot", situation.name);
    std::string home = new_directory("home", situation.name);
    std::vector<std::string> copied;
    std::string problem;
    if (slot.empty() || home.empty()) problem = std::string("cannot make a directory: ") + strerror(errno);
    if (problem.empty()) fill_slot(setup.project_dir, slot, copied, problem);
    std::string image = slot + "/" + IMAGE;
    if (problem.empty() && *situation.guest_prefix) {
        if (!is_file(image) || !is_guest_script(image)) {
            result.skipped = "needs a guest script as vm_image.vdi";
        } else if (!prefix_guest_script(image, situation.guest_prefix)) {
            problem = "cannot change the guest script";
        }
    }
    if (problem.empty() && result.skipped.empty()) {
        if (is_file(image) && setup.image_time > 0) {
            struct timespec times[2] = {{setup.image_time, 0}, {setup.image_time, 0}};
            utimensat(AT_FDCWD, image.c_str(), times, 0);
        }
        if (!situation.faults.empty() && !write_file(home + "/sim-faults.txt", situation.faults)) {
            problem = "cannot write the fault file";
        }
    }
    if (problem.empty() && result.skipped.empty()) {
        std::vector<std::string> arguments = {
            setup.bin_dir + "/zarvo-client", "--slot", slot, "--set",
            "time_limit=" + std::to_string(static_cast<int>(setup.time_limit))};
        arguments.insert(arguments.end(), situation.client.begin(), situation.client.end());
        arguments.push_back("--");
        arguments.push_back(setup.bin_dir + "/vmharbor");
        arguments.insert(arguments.end(), setup.vmharbor_arguments.begin(), setup.vmharbor_arguments.end());
        double start = wall_time();
        pid_t client = start_client(arguments, client_environment(setup, home), home + "/client_output.txt");
        if (client < 0) {
            problem = std::string("cannot start the client: ") + strerror(errno);
        } else if (!watch_client(client, situation, setup, slot, home)) {
            problem = "the client did not end within its time limit";
        }
        result.seconds = wall_time() - start;
        end_processes_of_home(home);
        chmod(slot.c_str(), 0755);
    }
    if (!problem.empty()) {
        result.outcome = "rehearsal_failed";
        result.cause_words = problem;
    } else if (result.skipped.empty()) {
        std::string summary = whole_file(slot + "/zarvo_client_summary.txt");
        result.outcome = summary_value(summary, "outcome");
        if (result.outcome.empty()) result.outcome = "no_summary";
        result.exit_status = atoi(summary_value(summary, "exit_status").c_str());
        result.finish_status = atoi(summary_value(summary, "finish_status").c_str());
        result.runs = atoi(summary_value(summary, "runs").c_str());
        std::string log;
        read_log_file(slot + "/stderr.txt", log);
        std::vector<std::string> runs = split_runs(log);
        if (!runs.empty()) {
            RUN_VERDICT verdict = judge_run(runs.back(), false);
            if (verdict.cause) {
                result.cause = verdict.cause->id;
                result.cause_words = verdict.cause->words;
            }
        }
        result.progress = progress_verdict(result, log, slot, copied);
    }
    if (setup.keep) {
        result.slot_dir = slot;
        result.home_dir = home;
    } else {
        for (const std::string& dir : {slot, home}) {
            if (!dir.empty() && !remove_tree(dir))
                fprintf(stderr, "vmharbor-rehearse: cannot remove %s\n", dir.c_str());
        }
    }
    return result;
}
