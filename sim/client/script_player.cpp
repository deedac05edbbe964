// Playing the script: each action fires once at its time (or once per run, counted from the
// run's first status report, or once, counted from the first report of a checkpoint) and is
// logged before it takes effect.

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "sim/client/client_session.h"
#include "sim/client/signal_names.h"

void CLIENT_SESSION::run_due_actions() {
    double now = log_.seconds();
    for (ACTION& action : settings_.actions) {
        if (action.after_status) {
            if (action.fired_in_run == run_number_ || first_status_at_ < 0) continue;
            if (now < first_status_at_ + action.at) continue;
            action.fired_in_run = run_number_;
        } else if (action.after_checkpoint) {
            if (action.done || first_checkpoint_at_ < 0 || now < first_checkpoint_at_ + action.at) continue;
            action.done = true;
        } else {
            if (action.done || now < action.at) continue;
            action.done = true;
        }
        log_.event("action " + escape_log_text(action.text));
        perform(action);
        if (client_exit_requested_) return;
    }
}

void CLIENT_SESSION::perform(const ACTION& action) {
    const std::string& verb = action.verb;
    if (verb == "suspend" || verb == "resume" || verb == "quit" || verb == "abort" ||
        verb == "network_available") {
        requests_.push_back("<" + verb + "/>");
    } else if (verb == "reread") {
        if (!write_init_data_now()) log_.event("init_data_write_failed");
        requests_.push_back("<reread_app_info/>");
    } else if (verb == "set") {
        size_t equals = action.argument.find('=');
        std::string error;
        if (!apply_setting(settings_, action.argument.substr(0, equals), action.argument.substr(equals + 1),
                           error)) {
            log_.event("action_failed reason=" + escape_log_text(error));
        }
    } else if (verb == "network_suspend" || verb == "network_resume") {
        network_suspended_ = verb == "network_suspend";
        last_heartbeat_at_ = -10;  // tell the application at once
    } else if (verb == "stop_heartbeats" || verb == "start_heartbeats") {
        heartbeats_on_ = verb == "start_heartbeats";
    } else if (verb == "trickle_down") {
        write_trickle_down_file(action.argument);
    } else if (verb == "upload_status") {
        queue_trickle_down("<upload_file_status/>");
    } else if (verb == "kill_client_pid") {
        if (stand_in_pid_ > 0) {
            kill(stand_in_pid_, SIGKILL);
            waitpid(stand_in_pid_, nullptr, 0);
            log_.event("client_pid_killed pid=" + std::to_string(stand_in_pid_));
            stand_in_pid_ = -1;
        } else {
            log_.event("action_failed reason=no stand-in process (client_pid=helper)");
        }
    } else if (verb == "exit") {
        client_exit_requested_ = true;
    } else if (verb == "signal") {
        if (app_running_) kill(-app_pid_, signal_number(action.argument));
    } else if (verb == "send") {
        size_t colon = action.argument.find(':');
        std::string channel = action.argument.substr(0, colon);
        std::string text = action.argument.substr(colon + 1);
        if (channel == "client_requests")
            requests_.push_back(text);
        else if (channel == "trickle_down")
            trickle_down_pending_ += text;
        else
            heartbeat_extra_ = text;
    }
}

void CLIENT_SESSION::write_trickle_down_file(const std::string& name) {
    ++trickle_down_files_;
    std::string file = name.empty() ? "trickle_down_" + std::to_string(trickle_down_files_) + ".xml" : name;
    std::string path = settings_.slot_dir + "/" + file;
    std::string temporary = settings_.slot_dir + "/.zarvo_client_partial";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) {
        log_.event("action_failed reason=" + escape_log_text("cannot write " + path));
        return;
    }
    fprintf(f, "<trickle_down>\n<sequence>%d</sequence>\n<sent_at>%.3f</sent_at>\n</trickle_down>\n",
            trickle_down_files_, log_.seconds());
    fclose(f);
    // Renamed into place so the application never reads half a message.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        remove(temporary.c_str());
        log_.event("action_failed reason=" + escape_log_text("cannot write " + path));
        return;
    }
    log_.event("trickle_down file=" + file);
    queue_trickle_down("<have_trickle_down/>");
}
