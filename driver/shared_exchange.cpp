#include "driver/shared_exchange.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "driver/job/vbox_job.h"
#include "driver/job/wrapper_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/zarvo_api.h"

namespace {

const int LINE_SIZE = 1024;  // lines of at most 1023 characters

bool trigger_present(const std::string& name) {
    return !name.empty() && zarvo_path_exists(shared_path(name).c_str());
}

// The completion and temporary-exit files share one layout; only what line 1
// means differs, so the caller gets its raw number.
void read_trigger_file(const std::string& name, int& first_line, bool& notice, std::string& message) {
    first_line = 0;
    notice = false;
    message.clear();
    FILE* f = zarvo_open_file(shared_path(name).c_str(), "r");
    if (!f) return;
    char line[LINE_SIZE];
    if (fgets(line, sizeof(line), f)) {
        first_line = atoi(line);
        if (fgets(line, sizeof(line), f)) {
            notice = atoi(line) != 0;
            while (fgets(line, sizeof(line), f)) message += line;
        }
    }
    fclose(f);
}

}  // namespace

std::string shared_path(const std::string& name) { return "shared/" + name; }

bool completion_file_present(const VBOX_JOB& job) { return trigger_present(job.completion_trigger_file); }

bool temporary_exit_file_present(const VBOX_JOB& job) {
    return trigger_present(job.temporary_exit_trigger_file);
}

void read_completion_file(const VBOX_JOB& job, int& status, bool& notice, std::string& message) {
    int first_line = 0;
    read_trigger_file(job.completion_trigger_file, first_line, notice, message);
    status = first_line != 0 ? 1 : 0;
}

void read_temporary_exit_file(const VBOX_JOB& job, int& delay, bool& notice, std::string& message) {
    read_trigger_file(job.temporary_exit_trigger_file, delay, notice, message);
}

void remove_temporary_exit_file(const VBOX_JOB& job) {
    zarvo_remove_file(shared_path(job.temporary_exit_trigger_file).c_str());
}

void read_fraction_done_file(const VBOX_JOB& job, double& fraction_done) {
    FILE* f = zarvo_open_file(shared_path(job.fraction_done_filename).c_str(), "r");
    if (!f) return;
    // Only the tail matters: the guest appends one number per line.
    if (fseek(f, -32, SEEK_END) != 0) rewind(f);
    double candidate = 0.0;
    char line[256];
    while (fgets(line, sizeof(line), f)) {
        double value = 0.0;
        // "nan" scans as a number but is none: it would pass the clamp below
        // and reach the client as the task's progress.
        if (sscanf(line, "%lf", &value) == 1 && !std::isnan(value)) candidate = value;
    }
    fclose(f);
    if (candidate < 0.0) candidate = 0.0;
    if (candidate > 1.0) candidate = 1.0;
    fraction_done = candidate;
}

void process_trickle_triggers(const VBOX_JOB& job) {
    for (const std::string& name : job.trickle_trigger_files) {
        std::string path = shared_path(name);
        if (!zarvo_path_exists(path.c_str())) continue;
        wrapper_log("Reporting a trickle. (%s)", name.c_str());
        std::string text;
        if (read_file_string(path.c_str(), text) != 0) {
            wrapper_log("ERROR: can't read trickle trigger file %s", name.c_str());
        } else {
            int rc = zarvo_send_trickle_up(name.c_str(), text.c_str());
            if (rc) wrapper_log("zarvo_send_trickle_up() failed: %s (%d)", zarvo_error_text(rc), rc);
        }
        // Deleted even when unreadable, so one trigger never fires twice.
        zarvo_remove_file(path.c_str());
    }
}

void process_intermediate_uploads(VBOX_JOB& job) {
    for (INTERMEDIATE_UPLOAD_FILE& upload : job.intermediate_upload_files) {
        if (!zarvo_path_exists(shared_path(upload.file).c_str())) continue;
        if (!upload.requested && !upload.finished) {
            wrapper_log("Reporting an intermediate file. (%s)", upload.file.c_str());
            int rc = zarvo_upload_file(upload.file);
            if (rc) {
                wrapper_log("zarvo_upload_file() failed: %s", zarvo_error_text(rc));
                upload.finished = true;
            } else {
                upload.requested = true;
            }
        } else if (upload.requested && !upload.finished) {
            if (zarvo_query_upload_status(upload.file) == 0) {
                wrapper_log("Intermediate file uploaded. (%s)", upload.file.c_str());
                upload.finished = true;
            }
        }
    }
}
