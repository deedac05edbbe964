// The client's side of the eight channels: taking what the application sent, answering
// trickle and upload notices, and placing requests, trickle-down notices and heartbeats.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "sim/client/client_session.h"
#include "xml/xml_text.h"

namespace {

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What follows the prefix is the upload's name, so a request file zarvo_ufr_out is answered in
// zarvo_ufs_out.
const char* const UPLOAD_REQUEST_PREFIX = "zarvo_ufr_";
const char* const UPLOAD_STATUS_PREFIX = "zarvo_ufs_";

}  // namespace

void CLIENT_SESSION::take_outgoing_messages() {
    if (!segment_.ready()) return;
    CLIENT_SHM& shm = segment_.shm();
    char buf[SHM_CHANNEL_SIZE];
    if (get_msg(shm.status_reports, buf)) {
        log_.message("status_reports", buf);
        take_status_report(buf);
    }
    if (get_msg(shm.address_notices, buf)) {
        log_.message("address_notices", buf);
        ++summary_.address_notices;
        std::string value;
        if (find_tag_value(buf, "<web_graphics_url>", value)) summary_.last_web_graphics_url = value;
        if (find_tag_value(buf, "<remote_desktop_addr>", value)) summary_.last_remote_desktop_addr = value;
    }
    if (get_msg(shm.trickle_up, buf)) {
        log_.message("trickle_up", buf);
        ++summary_.trickle_notices;
        std::string text = buf;
        if (holds(text, "<have_new_trickle_up/>")) keep_trickle_up();
        if (holds(text, "<have_new_upload_file/>")) answer_upload_requests();
    }
}

void CLIENT_SESSION::take_status_report(const std::string& text) {
    ++summary_.status_reports;
    if (first_status_at_ < 0) first_status_at_ = log_.seconds();
    const struct {
        const char* tag;
        std::string* last;
    } values[] = {{"<current_cpu_time>", &summary_.last_current_cpu_time},
                  {"<checkpoint_cpu_time>", &summary_.last_checkpoint_cpu_time},
                  {"<fraction_done>", &summary_.last_fraction_done},
                  {"<other_pid>", &summary_.last_other_pid}};
    for (const auto& value : values) {
        std::string found;
        if (find_tag_value(text.c_str(), value.tag, found)) *value.last = found;
    }
    // A checkpoint that recorded CPU time is one the next run restores.
    if (first_checkpoint_at_ < 0 && atof(summary_.last_checkpoint_cpu_time.c_str()) > 0) {
        first_checkpoint_at_ = log_.seconds();
    }
}

void CLIENT_SESSION::keep_trickle_up() {
    std::string source = settings_.slot_dir + "/trickle_up.xml";
    if (zarvo_make_dir(settings_.keep_dir.c_str()) != 0) {
        log_.event("trickle_copy_failed reason=" + escape_log_text("cannot create " + settings_.keep_dir));
        return;
    }
    std::string copy =
        settings_.keep_dir + "/trickle_up_" + std::to_string(summary_.trickles_kept + 1) + ".xml";
    if (zarvo_copy_file(source.c_str(), copy.c_str()) != 0) {
        log_.event("trickle_copy_failed reason=" + escape_log_text("cannot copy " + source));
        return;
    }
    ++summary_.trickles_kept;
    log_.event("trickle_copy file=" + copy);
}

void CLIENT_SESSION::answer_upload_requests() {
    DIR* dir = opendir(settings_.slot_dir.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, UPLOAD_REQUEST_PREFIX, strlen(UPLOAD_REQUEST_PREFIX)) == 0) {
            names.push_back(entry->d_name + strlen(UPLOAD_REQUEST_PREFIX));
        }
    }
    closedir(dir);
    bool answered = false;
    for (const std::string& name : names) {
        std::string status_path = settings_.slot_dir + "/" + UPLOAD_STATUS_PREFIX + name;
        FILE* f = fopen(status_path.c_str(), "w");
        if (!f) {
            log_.event("upload_failed name=" + escape_log_text(name));
            continue;
        }
        fprintf(f, "<status>%d</status>\n", settings_.upload_status);
        fclose(f);
        remove((settings_.slot_dir + "/" + UPLOAD_REQUEST_PREFIX + name).c_str());
        ++summary_.uploads;
        answered = true;
        log_.event("upload name=" + escape_log_text(name) +
                   " status=" + std::to_string(settings_.upload_status));
    }
    if (answered) queue_trickle_down("<upload_file_status/>");
}

void CLIENT_SESSION::queue_trickle_down(const std::string& element) {
    if (!holds(trickle_down_pending_, element.c_str())) trickle_down_pending_ += element + "\n";
}

void CLIENT_SESSION::send_pending() {
    if (!segment_.ready()) return;
    CLIENT_SHM& shm = segment_.shm();
    if (!requests_.empty() && send_msg(shm.client_requests, requests_.front().c_str())) {
        log_.message("sent:client_requests", requests_.front());
        requests_.pop_front();
    }
    if (!trickle_down_pending_.empty() && send_msg(shm.trickle_down, trickle_down_pending_.c_str())) {
        log_.message("sent:trickle_down", trickle_down_pending_);
        trickle_down_pending_.clear();
    }
    if (!heartbeat_extra_.empty() && send_msg(shm.heartbeat, heartbeat_extra_.c_str())) {
        log_.message("sent:heartbeat", heartbeat_extra_);
        last_logged_heartbeat_ = heartbeat_extra_;
        heartbeat_extra_.clear();
    }
}

void CLIENT_SESSION::send_heartbeat_if_due() {
    if (!segment_.ready() || !heartbeats_on_) return;
    if (log_.seconds() - last_heartbeat_at_ < 1.0) return;
    std::string text = "<heartbeat/>\n";
    char number[64];
    if (settings_.wss > 0) {
        snprintf(number, sizeof number, "<wss>%.0f</wss>\n", settings_.wss);
        text += number;
    }
    if (settings_.max_wss > 0) {
        snprintf(number, sizeof number, "<max_wss>%.0f</max_wss>\n", settings_.max_wss);
        text += number;
    }
    text += network_suspended_ ? "<suspend_network>1</suspend_network>\n"
                               : "<suspend_network>0</suspend_network>\n";
    // A full slot means the application has not read the last one; skip this second.
    if (!send_msg(segment_.shm().heartbeat, text.c_str())) return;
    last_heartbeat_at_ = log_.seconds();
    if (text != last_logged_heartbeat_) {
        log_.message("sent:heartbeat", text);
        last_logged_heartbeat_ = text;
    }
}
