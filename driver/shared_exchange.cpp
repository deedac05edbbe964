#include "driver/shared_exchange.h"

#include <cmath>
#include <cstdlib>

#include "job/vbox_job.h"
#include "job/wrapper_log.h"
#include "driver/outside_numbers.h"
#include "driver/shared_files.h"
#include "driver/task.h"
#include "platform/errors.h"
#include "runtime/zarvo_api.h"

namespace {

// The next line of text from `at` on, without its line end; false at the end.
bool next_line(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line.assign(text, at, end - at);
    at = end < text.size() ? end + 1 : end;
    return true;
}

// The completion and temporary-exit files share one layout; only what line 1
// means differs, so the caller gets its raw number. Lines may be of any
// length within the file's bound: a long first line is still one line.
void read_trigger_file(const std::string& name, GUEST_FILE_KIND kind, long long& first_line, bool& notice,
                       std::string& message) {
    first_line = 0;
    notice = false;
    message.clear();
    std::string text;
    bool cut = false;
    if (read_shared_file(name, kind, GUEST_MESSAGE_MAX_BYTES, false, text, cut) != 0) return;
    size_t at = 0;
    std::string line;
    if (!next_line(text, at, line)) return;
    // An integer, as atoi reads it ("0.5" is 0, "nan" no number at all), but one
    // beyond the range saturates where atoi's result would be undefined.
    first_line = strtoll(line.c_str(), nullptr, 10);
    if (!next_line(text, at, line)) return;
    notice = atoi(line.c_str()) != 0;
    message.assign(text, at, std::string::npos);
}

// The value a line starts with, as "%lf" would scan it; false for none.
bool line_number(const std::string& line, double& value) {
    const char* start = line.c_str();
    char* end = nullptr;
    value = strtod(start, &end);
    // "nan" scans as a number but is none: it would pass the clamp and reach
    // the client as the task's progress.
    return end != start && !std::isnan(value);
}

// The fraction-done file as it was when it was held.
struct HELD_FILE {
    bool held = false;
    SHARED_FILE_STAMP stamp;
};
HELD_FILE g_held_fraction_done;

}  // namespace

bool completion_file_present(const VBOX_JOB& job) {
    return shared_file_present(job.completion_trigger_file, GUEST_FILE_KIND::COMPLETION);
}

bool temporary_exit_file_present(const VBOX_JOB& job) {
    return shared_file_present(job.temporary_exit_trigger_file, GUEST_FILE_KIND::TEMPORARY_EXIT);
}

void read_completion_file(const VBOX_JOB& job, int& status, bool& notice, std::string& message) {
    long long first_line = 0;
    read_trigger_file(job.completion_trigger_file, GUEST_FILE_KIND::COMPLETION, first_line, notice, message);
    status = first_line != 0 ? 1 : 0;
}

void read_temporary_exit_file(const VBOX_JOB& job, int& delay, bool& notice, std::string& message) {
    long long seconds = 0;
    read_trigger_file(job.temporary_exit_trigger_file, GUEST_FILE_KIND::TEMPORARY_EXIT, seconds, notice,
                      message);
    delay = static_cast<int>(checked_number("temporary exit delay", static_cast<double>(seconds), 0,
                                            LONGEST_TEMPORARY_EXIT_DELAY, DEFAULT_TEMPORARY_EXIT_DELAY));
}

void remove_temporary_exit_file(const VBOX_JOB& job) { remove_shared_file(job.temporary_exit_trigger_file); }

void hold_fraction_done_file(const VBOX_JOB& job) {
    g_held_fraction_done.held = true;
    g_held_fraction_done.stamp = shared_file_stamp(job.fraction_done_filename);
}

void read_fraction_done_file(const VBOX_JOB& job, double& fraction_done) {
    if (job.fraction_done_filename.empty()) return;
    if (g_held_fraction_done.held) {
        if (shared_file_stamp(job.fraction_done_filename) == g_held_fraction_done.stamp) return;
        g_held_fraction_done.held = false;
    }
    std::string text;
    bool cut = false;
    // Only the tail matters: the guest appends one number per line.
    if (read_shared_file(job.fraction_done_filename, GUEST_FILE_KIND::FRACTION_DONE, FRACTION_DONE_MAX_BYTES,
                         true, text, cut) != 0) {
        return;
    }
    size_t at = 0;
    // A tail that starts inside a line holds only the end of a number.
    if (cut) {
        size_t first_end = text.find('\n');
        at = first_end == std::string::npos ? text.size() : first_end + 1;
    }
    bool found = false;
    double candidate = 0.0;
    std::string line;
    while (next_line(text, at, line)) {
        double value = 0.0;
        if (line_number(line, value)) {
            candidate = value;
            found = true;
        }
    }
    // Words after the last number (a guest's remark) keep the progress it had.
    if (!found) return;
    if (candidate < 0.0) candidate = 0.0;
    if (candidate > 1.0) candidate = 1.0;
    fraction_done = candidate;
}

bool trickle_trigger_waiting(const VBOX_JOB& job) {
    for (const std::string& name : job.trickle_trigger_files) {
        if (shared_file_present(name, GUEST_FILE_KIND::TRICKLE)) return true;
    }
    return false;
}

bool process_trickle_triggers(const VBOX_JOB& job) {
    for (const std::string& name : job.trickle_trigger_files) {
        if (!shared_file_present(name, GUEST_FILE_KIND::TRICKLE)) continue;
        wrapper_log("Reporting a trickle. (%s)", name.c_str());
        std::string text;
        bool cut = false;
        // One byte past the bound tells a file that is too large.
        int rc = read_shared_file(name, GUEST_FILE_KIND::TRICKLE, TRICKLE_MAX_BYTES + 1, false, text, cut);
        if (rc == 0 && text.size() > TRICKLE_MAX_BYTES) {
            wrapper_log("ERROR: trickle trigger file %s is larger than %zu bytes; not sent", name.c_str(),
                        TRICKLE_MAX_BYTES);
        } else if (rc != 0) {
            wrapper_log("ERROR: can't read trickle trigger file %s", name.c_str());
        } else {
            rc = zarvo_send_trickle_up(name.c_str(), text.c_str());
            if (rc) wrapper_log("zarvo_send_trickle_up() failed: %s (%d)", zarvo_error_text(rc), rc);
        }
        // Deleted even when unreadable, so one trigger never fires twice.
        remove_shared_file(name);
        return true;
    }
    return false;
}

void process_intermediate_uploads(VBOX_JOB& job) {
    for (INTERMEDIATE_UPLOAD_FILE& upload : job.intermediate_upload_files) {
        if (!shared_file_present(upload.file, GUEST_FILE_KIND::UPLOAD)) continue;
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
