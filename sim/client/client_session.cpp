// The session's course: set-up, one run after another while temporary exits ask for a
// restart, and an end that always removes the segment and every process left.

#include "sim/client/client_session.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/client/app_process.h"
#include "sim/client/init_data_fields.h"
#include "sim/client/stop_signals.h"

namespace {

// The length of one round of the run loop, and the longest single sleep while waiting for a
// restart.
const double TICK_SECONDS = 0.1;

void sleep_seconds(double seconds) {
    if (seconds <= 0) return;
    struct timespec span;
    span.tv_sec = static_cast<time_t>(seconds);
    span.tv_nsec = static_cast<long>((seconds - span.tv_sec) * 1e9);
    nanosleep(&span, nullptr);  // a stop signal cuts it short, which is what the loop wants
}

std::string absolute_path(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

}  // namespace

CLIENT_SESSION::CLIENT_SESSION(CLIENT_SETTINGS settings) : settings_(std::move(settings)) {}

bool CLIENT_SESSION::prepare(std::string& error) {
    CLIENT_SETTINGS& s = settings_;
    s.slot_dir = absolute_path(s.slot_dir);
    if (mkdir(s.slot_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create the slot directory " + s.slot_dir + ": " + strerror(errno);
        return false;
    }
    if (s.log_path.empty()) s.log_path = s.slot_dir + "/zarvo_client_log.txt";
    if (s.summary_path.empty()) s.summary_path = s.slot_dir + "/zarvo_client_summary.txt";
    if (s.keep_dir.empty()) s.keep_dir = s.slot_dir + "/zarvo_client_trickles";
    s.log_path = absolute_path(s.log_path);
    s.summary_path = absolute_path(s.summary_path);
    s.keep_dir = absolute_path(s.keep_dir);
    if (!log_.open(s.log_path, s.echo)) {
        error = "cannot open the log " + s.log_path + ": " + strerror(errno);
        return false;
    }

    install_stop_signals();
    // Processes that detach from the application become the client's children, so the end of
    // the session still finds and ends them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Before the segment exists, so the stand-in never holds an attachment.
    if (s.client_pid == "helper") {
        stand_in_pid_ = start_stand_in_process();
        if (stand_in_pid_ < 0) {
            error = "cannot start the stand-in client process";
            return false;
        }
    }
    int named_pid = 0;
    if (s.client_pid == "self")
        named_pid = getpid();
    else if (s.client_pid == "helper")
        named_pid = stand_in_pid_;
    else if (s.client_pid != "none")
        named_pid = atoi(s.client_pid.c_str());
    s.init_data.client_pid = named_pid;

    summary_.segment = s.mapped_segment ? "mmap" : "sysv";
    if (!segment_.create(s.mapped_segment, s.slot_dir, error)) return false;
    s.init_data.shm_key = segment_.key();
    summary_.shm_key = segment_.key();
    if (!write_init_data_now()) {
        error = "cannot write " + s.slot_dir + "/init_data.xml";
        return false;
    }
    log_.event("client_start pid=" + std::to_string(getpid()) + " segment=" + summary_.segment +
               " shm_key=" + std::to_string(segment_.key()) + " client_pid=" + std::to_string(named_pid));
    return true;
}

bool CLIENT_SESSION::write_init_data_now() {
    return write_init_data_file(settings_.slot_dir + "/init_data.xml", settings_.init_data);
}

int CLIENT_SESSION::run() {
    std::string error;
    if (!prepare(error)) {
        fprintf(stderr, "zarvo-client: %s\n", error.c_str());
        log_.event("setup_failed reason=" + escape_log_text(error));
        summary_.outcome = "start_failed";
        return finish(RUN_END::APP_EXITED);
    }
    RUN_END how = run_once();
    // A finished task is not started again, even if a temporary exit was also left behind.
    while (how == RUN_END::APP_EXITED && summary_.outcome == "temporary_exit" && summary_.runs > 0 &&
           summary_.restarts < settings_.restarts) {
        double delay =
            std::min(summary_.temporary_exit_delay * settings_.restart_scale, settings_.restart_max_delay);
        delay = std::max(delay, 0.0);
        char text[64];
        snprintf(text, sizeof text, "%.3f", delay);
        log_.event("restart run=" + std::to_string(run_number_ + 1) + " delay=" + text);
        double until = log_.seconds() + delay;
        while (log_.seconds() < until && !client_stop_signal && log_.seconds() < settings_.time_limit) {
            reap_children();
            sleep_seconds(std::min(TICK_SECONDS, until - log_.seconds()));
        }
        if (client_stop_signal) return finish(RUN_END::INTERRUPTED);
        if (log_.seconds() >= settings_.time_limit) return finish(RUN_END::TIME_LIMIT);
        // What a client carries over: the CPU time up to the last checkpoint.
        if (!summary_.last_checkpoint_cpu_time.empty()) {
            settings_.init_data.wu_cpu_time = atof(summary_.last_checkpoint_cpu_time.c_str());
        }
        segment_.clear_channels();
        write_init_data_now();
        ++summary_.restarts;
        how = run_once();
    }
    return finish(how);
}

CLIENT_SESSION::RUN_END CLIENT_SESSION::run_once() {
    std::string stale;
    remove_task_end_files(settings_.slot_dir, stale);
    if (!stale.empty()) log_.event("removed_stale files=" + stale);

    ++run_number_;
    run_started_ = log_.seconds();
    first_status_at_ = -1;
    requests_.clear();
    trickle_down_pending_.clear();
    heartbeat_extra_.clear();
    summary_.finish_called = summary_.temporary_exit = false;
    summary_.finish_status = summary_.temporary_exit_delay = 0;
    summary_.finish_message.clear();
    summary_.temporary_exit_reason.clear();
    summary_.exit_status = -1;
    summary_.exit_signal = 0;

    std::string error;
    app_pid_ = start_application(settings_.command, settings_.slot_dir, error);
    if (app_pid_ < 0) {
        fprintf(stderr, "zarvo-client: %s\n", error.c_str());
        log_.event("start_failed reason=" + escape_log_text(error));
        summary_.outcome = "start_failed";
        return RUN_END::APP_EXITED;
    }
    app_running_ = true;
    ++summary_.runs;
    summary_.app_pid = app_pid_;
    log_.event("app_start run=" + std::to_string(run_number_) + " pid=" + std::to_string(app_pid_));
    last_heartbeat_at_ = -10;  // the first heartbeat goes out at once

    for (;;) {
        double tick_start = log_.seconds();
        if (client_stop_signal) return RUN_END::INTERRUPTED;
        reap_children();
        take_outgoing_messages();
        if (!app_running_) break;
        run_due_actions();
        if (client_exit_requested_) return RUN_END::CLIENT_EXIT;
        send_pending();
        send_heartbeat_if_due();
        if (log_.seconds() >= settings_.time_limit) return RUN_END::TIME_LIMIT;
        sleep_seconds(tick_start + TICK_SECONDS - log_.seconds());
    }

    TASK_END end = read_task_end(settings_.slot_dir);
    summary_.finish_called = end.finish_called;
    summary_.finish_status = end.finish_status;
    summary_.finish_message = end.finish_message;
    summary_.temporary_exit = end.temporary_exit;
    summary_.temporary_exit_delay = end.delay;
    summary_.temporary_exit_reason = end.reason;
    if (end.finish_called) {
        log_.event("finish_called status=" + std::to_string(end.finish_status) +
                   " message=" + escape_log_text(end.finish_message));
    }
    if (end.temporary_exit) {
        log_.event("temporary_exit delay=" + std::to_string(end.delay) +
                   " reason=" + escape_log_text(end.reason));
    }
    if (end.finish_called)
        summary_.outcome = "finished";
    else if (end.temporary_exit)
        summary_.outcome = "temporary_exit";
    else if (summary_.exit_signal)
        summary_.outcome = "crashed";
    else
        summary_.outcome = "exited";
    end_leftovers();
    return RUN_END::APP_EXITED;
}

void CLIENT_SESSION::record_app_exit(int wait_status) {
    app_running_ = false;
    app_wait_status_ = wait_status;
    std::string how;
    if (WIFEXITED(wait_status)) {
        summary_.exit_status = WEXITSTATUS(wait_status);
        how = "exit:" + std::to_string(summary_.exit_status);
    } else if (WIFSIGNALED(wait_status)) {
        summary_.exit_signal = WTERMSIG(wait_status);
        how = "signal:" + std::to_string(summary_.exit_signal);
    }
    log_.event("app_exit run=" + std::to_string(run_number_) + " pid=" + std::to_string(app_pid_) +
               " status=" + how);
}

int CLIENT_SESSION::finish(RUN_END how) {
    int code = 0;
    switch (how) {
        case RUN_END::TIME_LIMIT:
            log_.event("time_limit seconds=" + std::to_string(static_cast<long>(settings_.time_limit)));
            end_processes(SIGTERM);
            summary_.outcome = "time_limit";
            code = 124;
            break;
        case RUN_END::INTERRUPTED:
            log_.event("interrupted signal=" + std::to_string(static_cast<int>(client_stop_signal)));
            end_processes(client_stop_signal);
            summary_.outcome = "interrupted";
            code = 128 + client_stop_signal;
            break;
        case RUN_END::CLIENT_EXIT:
            summary_.outcome = "client_exited";
            code = 0;
            break;
        case RUN_END::APP_EXITED:
            if (summary_.outcome == "start_failed")
                code = 3;
            else if (summary_.exit_signal)
                code = 128 + summary_.exit_signal;
            else
                code = summary_.exit_status;
            break;
    }
    if (how == RUN_END::TIME_LIMIT || how == RUN_END::INTERRUPTED) {
        TASK_END end = read_task_end(settings_.slot_dir);
        summary_.temporary_exit = end.temporary_exit;
        summary_.temporary_exit_delay = end.delay;
        summary_.temporary_exit_reason = end.reason;
        summary_.finish_called = end.finish_called;
        summary_.finish_status = end.finish_status;
        summary_.finish_message = end.finish_message;
    }
    if (stand_in_pid_ > 0) {
        kill(stand_in_pid_, SIGKILL);
        waitpid(stand_in_pid_, nullptr, 0);
        stand_in_pid_ = -1;
    }
    summary_.segment_removed = segment_.remove();
    summary_.elapsed = log_.seconds();
    log_.event("client_exit status=" + std::to_string(code));
    if (!settings_.summary_path.empty() && !write_summary(settings_.summary_path, summary_)) {
        fprintf(stderr, "zarvo-client: cannot write %s\n", settings_.summary_path.c_str());
    }
    printf("%s\n", summary_line(summary_, settings_.log_path).c_str());
    fflush(stdout);
    return code;
}
