// The one place that starts VBoxManage: a shell command whose standard
// output and standard error are captured together, within a time limit and
// an output bound.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "vm/command_limits.h"
#include "vm/vboxmanage_runner.h"

extern char** environ;

// A failed command prints its VirtualBox result code in hexadecimal in
// parentheses after "(0x"; the exit status of VBoxManage is not reliable.
// The Linux and Windows hosts name the service's two failures differently;
// each event gets one code, whichever form the host printed: the service
// went away (RPC_S_SERVER_UNAVAILABLE, NS_ERROR_CALL_FAILED) or could not
// be reached at all ("Failed to create the VirtualBox object!",
// CO_E_SERVER_EXEC_FAILURE, NS_ERROR_FACTORY_NOT_REGISTERED).
int vbm_result_code(const std::string& output) {
    if (output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos ||
        output.find("NS_ERROR_CALL_FAILED") != std::string::npos) {
        return CODE_RPC_SERVER_UNAVAILABLE;
    }
    if (output.find("Failed to create the VirtualBox object!") != std::string::npos) {
        return CODE_SERVICE_START_FAILED;
    }
    size_t marker = output.find("(0x");
    if (marker == std::string::npos) return 0;
    size_t start = marker + 1;
    size_t end = output.find(')', start);
    std::string number = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    unsigned int code = 0;
    if (sscanf(number.c_str(), "%x", &code) != 1) return 0;
    int result = static_cast<int>(code);
    if (result == CODE_CALL_FAILED) return CODE_RPC_SERVER_UNAVAILABLE;
    if (result == CODE_FACTORY_NOT_REGISTERED) return CODE_SERVICE_START_FAILED;
    return result;
}

namespace {

std::vector<std::string> g_missing_locales;

bool locale_exists(const std::string& name) {
    for (const std::string& missing : g_missing_locales) {
        if (missing == name) return false;
    }
    locale_t found = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!found) return false;
    freelocale(found);
    return true;
}

bool names_utf8(const std::string& name) {
    size_t dot = name.find('.');
    if (dot == std::string::npos) return false;
    std::string codeset;
    for (size_t i = dot + 1; i < name.size() && name[i] != '@'; ++i) {
        char c = name[i];
        if (c != '-') codeset += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return codeset == "utf8";
}

// English first: VirtualBox 7 translates its texts into the locale's language.
int english_rank(const std::string& name) {
    if (name.compare(0, 6, "en_US.") == 0) return 0;
    if (name.compare(0, 3, "en_") == 0) return 1;
    return 2;
}

}  // namespace

void set_missing_locales_for_testing(const std::vector<std::string>* names) {
    g_missing_locales = names ? *names : std::vector<std::string>();
}

std::string pick_command_locale(const std::vector<std::string>& host_locales) {
    for (const char* name : {"C.UTF-8", "C.utf8"}) {
        if (locale_exists(name)) return name;
    }
    for (int rank = 0; rank <= 2; ++rank) {
        for (const std::string& name : host_locales) {
            if (english_rank(name) == rank && names_utf8(name) && locale_exists(name)) return name;
        }
    }
    return "C";
}

std::vector<std::string> host_locale_names() {
    std::vector<std::string> names;
    if (FILE* listing = popen("locale -a 2>/dev/null", "r")) {
        char line[512];
        while (fgets(line, sizeof(line), listing)) {
            std::string name = line;
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (!name.empty()) names.push_back(name);
        }
        pclose(listing);
    }
    // Locales the C library also finds in the directories of LOCPATH.
    const char* locpath = getenv("LOCPATH");
    std::string dirs = locpath ? locpath : "";
    for (size_t at = 0; at < dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        if (DIR* dir = opendir(dirs.substr(at, end - at).c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') names.push_back(entry->d_name);
            }
            closedir(dir);
        }
        at = end + 1;
    }
    return names;
}

std::string command_locale_assignments(const std::string& name) {
    if (name == "C.UTF-8" || name == "C.utf8" || name == "C") return "LC_ALL=" + name + " ";
    // Another UTF-8 locale gives the character set only; the texts stay those of C (English).
    return "LC_ALL= LANG=C LC_CTYPE=" + name + " LC_MESSAGES=C LC_NUMERIC=C ";
}

namespace {

// After the shell has ended, what is still in the pipe is read for this long:
// a process it left behind may hold the pipe open without ever writing.
const double OUTPUT_GRACE_SECONDS = 2;

enum class ENDING { NORMAL, TIMED_OUT, FLOODED, STOPPED };

vbm_stop_condition stop_condition = nullptr;

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// English texts, and UTF-8 arguments (slot paths under an accented home
// directory): C.UTF-8 where it exists, else another UTF-8 locale of the host
// for the character set alone, and plain C only when there is none (VirtualBox
// 7.0 and later print nothing under a locale that is not UTF-8).
const std::string& command_locale() {
    static const std::string assignments = [] {
        std::string name = pick_command_locale({});
        if (name == "C") name = pick_command_locale(host_locale_names());
        if (name == "C") {
            wrapper_log(
                "WARNING: This host has no UTF-8 locale (C.UTF-8, C.utf8 or another that 'locale -a' lists): "
                "VBoxManage runs under the C locale, in which VirtualBox 7.0 and later print nothing.");
        } else if (name != "C.UTF-8" && name != "C.utf8") {
            wrapper_log(
                "NOTE: This host has no C.UTF-8 locale: VBoxManage runs with the character set of %s.",
                name.c_str());
        }
        return command_locale_assignments(name);
    }();
    return assignments;
}

// The spawn's attributes, and its file actions for the pipe's write end at
// `write_end`: built once and kept, since the pipe gets the same descriptor
// numbers command after command (each action built costs a system call).
struct SPAWN_SETUP {
    bool attributes_ready = false;
    int actions_for = -1;  // the write end the file actions name; -1 before the first
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

SPAWN_SETUP& spawn_setup(int write_end) {
    static SPAWN_SETUP setup;
    if (!setup.attributes_ready) {
        posix_spawnattr_init(&setup.attributes);
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        // The program's own signal handlers and blocked signals are no business of the command.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&setup.attributes, &all);
        posix_spawnattr_setsigmask(&setup.attributes, &none);
        posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        setup.attributes_ready = true;
    }
    if (setup.actions_for != write_end) {
        if (setup.actions_for >= 0) posix_spawn_file_actions_destroy(&setup.actions);
        posix_spawn_file_actions_init(&setup.actions);
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, write_end, 1);
        posix_spawn_file_actions_adddup2(&setup.actions, write_end, 2);
        setup.actions_for = write_end;
    }
    return setup;
}

// Starts "/bin/sh -c command" in a process group of its own, standard output
// and error on one pipe, standard input on /dev/null. Returns 0 or an errno.
int start_shell(const std::string& command, pid_t& pid, int& read_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    SPAWN_SETUP& setup = spawn_setup(fds[1]);
    std::string shell_command = command;
    char shell[] = "sh", dash_c[] = "-c";
    char* argv[] = {shell, dash_c, &shell_command[0], nullptr};
    int rc = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv, environ);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return rc;
    }
    read_end = fds[0];
    return 0;
}

// A command that prints and ends costs what a popen does: one poll and one read
// per piece of its output, then the shell's status, which is there by then in
// most cases. Only a command that has not ended by then, or is silent for a
// while, has its end waited for on a process descriptor (pidfd_open, Linux 5.3
// and later) in the same poll as its output; without one the shell is asked now
// and then. The stop condition, where one is set, is asked at each wake-up and
// at least every STOP_CHECK_SECONDS.
bool use_pidfd = true;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    if (use_pidfd) return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    (void)pid;
    return -1;
}

// How long a command may be silent before its end is watched for (or, without a
// descriptor, how often the shell is asked), and how often the stop condition is asked.
const double QUIET_SECONDS = 0.2;
const double STOP_CHECK_SECONDS = 0.2;
// Without a descriptor, the shell's end after its output is looked for at growing intervals.
const double FIRST_END_CHECK_SECONDS = 0.001;

int poll_milliseconds(double seconds) {
    if (seconds <= 0) return 0;
    return static_cast<int>(seconds * 1000) + 1;
}

// Reads the command's output until its end, the time limit or the bound, and
// waits for the shell's end within the same limit.
ENDING collect_output(pid_t pid, int fd, double limit_seconds, std::string& output, bool& reaped,
                      int& status) {
    const double deadline = monotonic_seconds() + limit_seconds;
    double stop_reading = deadline;
    int pidfd = -1;
    bool watching_end = false;  // a descriptor was asked for (pidfd holds it, or -1 without one)
    bool output_open = true;
    double end_check = FIRST_END_CHECK_SECONDS;
    char buffer[65536];
    ENDING ending = ENDING::NORMAL;

    auto drop_pidfd = [&]() {
        if (pidfd >= 0) close(pidfd);
        pidfd = -1;
    };
    // Has the shell ended? Also true when it cannot be waited for at all.
    auto ask_shell = [&](double now) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            reaped = true;
            // A process the shell left behind may hold the pipe open without writing: read
            // for a moment after the shell's end, then let it be.
            stop_reading = now + OUTPUT_GRACE_SECONDS < deadline ? now + OUTPUT_GRACE_SECONDS : deadline;
            drop_pidfd();
        }
        return reaped;
    };
    auto watch_end = [&]() {
        if (watching_end) return;
        watching_end = true;
        pidfd = open_pidfd(pid);
    };

    for (;;) {
        double now = monotonic_seconds();
        if (!reaped && !output_open && !watching_end) {
            // The output is over: the shell's status is there in most cases.
            if (!ask_shell(now)) watch_end();
        }
        if (!reaped && watching_end && pidfd < 0) ask_shell(now);
        if (reaped && !output_open) break;
        const double until = output_open ? stop_reading : deadline;
        if (now >= until) {
            ending = reaped ? ENDING::NORMAL : ENDING::TIMED_OUT;
            break;
        }
        if (!reaped && stop_condition && stop_condition()) {
            ending = ENDING::STOPPED;
            break;
        }
        double wait = until - now;
        if (!reaped && stop_condition && wait > STOP_CHECK_SECONDS) wait = STOP_CHECK_SECONDS;
        if (!reaped && (!watching_end || pidfd < 0)) {
            double check = QUIET_SECONDS;
            if (!output_open) {
                check = end_check;
                if (end_check < QUIET_SECONDS) end_check *= 2;
            }
            if (wait > check) wait = check;
        }

        pollfd watched[2];
        nfds_t count = 0;
        if (output_open) watched[count++] = {fd, POLLIN, 0};
        const nfds_t shell_slot = count;
        if (!reaped && pidfd >= 0) watched[count++] = {pidfd, POLLIN, 0};
        int ready = 0;
        if (count > 0) {
            ready = poll(watched, count, poll_milliseconds(wait));
        } else {
            timespec pause = {0, static_cast<long>(wait * 1e9)};
            nanosleep(&pause, nullptr);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Cannot wait on the pipe: the output is over; the shell is still waited for.
            output_open = false;
            drop_pidfd();
            continue;
        }
        if (ready == 0) {
            // Silent for a while: from now on its end is watched for as well.
            if (!reaped && output_open && count > 0) watch_end();
            continue;
        }
        if (shell_slot < count && watched[shell_slot].revents && !ask_shell(monotonic_seconds())) {
            // The descriptor says more than the wait: ask the shell now and then instead.
            drop_pidfd();
        }
        if (output_open && watched[0].revents) {
            // After a hang-up the rest is read at once; otherwise one read a wake-up.
            const bool hung_up = (watched[0].revents & (POLLHUP | POLLERR)) != 0;
            do {
                ssize_t got = read(fd, buffer, sizeof(buffer));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && errno == EAGAIN) break;
                if (got <= 0) {
                    output_open = false;  // end of output
                    break;
                }
                size_t room = MAX_COMMAND_OUTPUT_BYTES - output.size();
                output.append(buffer, static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room);
                if (static_cast<size_t>(got) > room) {
                    ending = ENDING::FLOODED;
                    break;
                }
            } while (hung_up);
            if (ending == ENDING::FLOODED) break;
        }
    }
    drop_pidfd();
    return ending;
}

// The signal that ended the command: the shell's own death, or the status
// 128 + signal with which the shell reports a command that a signal ended.
int ending_signal(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && WEXITSTATUS(status) < 128 + 65) {
        return WEXITSTATUS(status) - 128;
    }
    return 0;
}

void add_note(std::string& output, const std::string& note) {
    if (!output.empty() && output.back() != '\n') output += '\n';
    output += "[vmharbor: " + note + "]\n";
}

}  // namespace

void vbm_set_stop_condition(vbm_stop_condition condition) { stop_condition = condition; }

void set_runner_pidfd_for_testing(bool enabled) { use_pidfd = enabled; }

vbm_stop_condition vbm_current_stop_condition() { return stop_condition; }

int vbm_popen(const std::string& command_line, std::string& output) {
    output.clear();
    double limit = command_time_limit(command_line);

    // LC_ALL applies to this command alone and keeps VBoxManage's texts in
    // English, whatever language the volunteer's desktop speaks: success and
    // the VM state are read from those texts.
    pid_t pid = 0;
    int fd = -1;
    int rc = start_shell(command_locale() + command_line, pid, fd);
    if (rc != 0) {
        wrapper_log("vbm_popen popen failed! (%d).", rc);
        return E_FOPEN;
    }

    bool reaped = false;
    int status = 0;
    ENDING ending = collect_output(pid, fd, limit, output, reaped, status);
    close(fd);
    if (ending != ENDING::NORMAL) {
        // The command and whatever it started in its group; the VM process runs in a session of its own.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    while (!reaped) {
        if (waitpid(pid, &status, 0) == pid || errno != EINTR) reaped = true;
    }

    char note[128];
    if (ending == ENDING::TIMED_OUT) {
        snprintf(note, sizeof(note), "no end within %.0f seconds, the command was stopped", limit);
        add_note(output, note);
        return E_TIMEOUT;
    }
    if (ending == ENDING::STOPPED) {
        add_note(output, "the client asked the task to quit, or is gone: the command was stopped");
        return E_TIMEOUT;
    }
    if (ending == ENDING::FLOODED) {
        snprintf(note, sizeof(note), "output beyond %zu bytes, the command was stopped",
                 MAX_COMMAND_OUTPUT_BYTES);
        add_note(output, note);
        return E_BUFFER_OVERFLOW;
    }
    int signal_number = ending_signal(status);
    if (signal_number) {
        snprintf(note, sizeof(note), "the command was ended by signal %d", signal_number);
        add_note(output, note);
        return E_CAUGHT_SIGNAL;
    }
    return vbm_result_code(output);
}
