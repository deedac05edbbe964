// run_vboxmanage: the fixed prefix, retries of transient failures, notes for
// two well-known codes, the final error message and the replay and trace
// records.
#include "vm/vboxmanage_runner.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "job/wrapper_log.h"
#include "platform/errors.h"
#include "vm/command_limits.h"

namespace {

// Runs a VBoxManage command until it succeeds, fails for good or uses up its retries.
// run_vboxmanage loops over vbm_popen, sorts each result code into transient or not, waits through
// pause_before_retry and logs only the last failure. Tracing happens inside the loop, so with
// log_trace each attempt leaves its own entry in both record files. The replaceable sleep function
// is state shared by the whole process.
const int MAX_RETRIES = 5;

void add_note_once(std::string& notes, const char* marker, const char* text) {
    if (notes.find(marker) == std::string::npos) notes += text;
}

}  // namespace

std::string output_for_log(const std::string& output) {
    // Whole when the two parts and the line between them would say no less.
    if (output.size() <= 2 * LOGGED_OUTPUT_PART_BYTES + 128) return output;
    size_t head_end = LOGGED_OUTPUT_PART_BYTES;
    size_t line_end = output.rfind('\n', head_end - 1);
    if (line_end != std::string::npos && line_end > 0) head_end = line_end + 1;
    size_t tail_start = output.size() - LOGGED_OUTPUT_PART_BYTES;
    size_t line_start = output.find('\n', tail_start);
    if (line_start != std::string::npos && line_start + 1 < output.size()) tail_start = line_start + 1;
    char note[96];
    snprintf(note, sizeof(note), "[vmharbor: %zu bytes of the output left out]\n", tail_start - head_end);
    std::string shown = output.substr(0, head_end);
    if (shown.back() != '\n') shown += '\n';
    return shown + note + output.substr(tail_start);
}

void append_replay_line(const std::string& command_line) {
    FILE* file = fopen("vbox_replay.txt", "a");
    if (!file) return;  // the records are a convenience; a missing one is no error
    fprintf(file, "%s\n", command_line.c_str());
    fclose(file);
}

void append_trace_entry(const std::string& command_line, const std::string& output, int code) {
    append_replay_line(command_line);
    FILE* file = fopen("vbox_trace.txt", "a");
    if (!file) return;
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    fprintf(file, "%s (%d): ", stamp, static_cast<int>(getpid()));
    fprintf(file, "\nCommand: %s\nExit Code: %d\nOutput:\n%s\n", command_line.c_str(), code, output.c_str());
    fclose(file);
}

int run_vboxmanage(std::string& arguments, std::string& output, const std::string& label, bool log_error,
                   bool retry_failures, bool log_trace, CLOCK& clock) {
    std::string notes;
    int retry_count = 0;
    double delay = command_limits().first_retry_pause_seconds;
    int rc = 0;

    arguments = "VBoxManage -q " + arguments;
    for (;;) {
        rc = vbm_popen(arguments, output);
        if (log_trace) append_trace_entry(arguments, output, rc);
        if (rc == 0) break;

        bool transient = false;
        if (rc == CODE_SESSION_LOCKED) {
            transient = true;
            add_note_once(notes, "Another VirtualBox management",
                          "Another VirtualBox management application has locked the session for\n"
                          "this VM. ZARVO cannot properly monitor this VM\n"
                          "and so this job will be aborted.\n\n");
        } else if (rc == CODE_SERVICE_START_FAILED) {
            transient = true;
            add_note_once(notes, "Unable to communicate with VirtualBox",
                          "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
                          "be reinstalled.\n\n");
        }
        // Transient codes back off: 1, 2, 4, 8, 16 seconds (from the first pause of the limits).
        if (transient && retry_count != 0) delay *= 2;

        if (rc == E_TIMEOUT || rc == E_BUFFER_OVERFLOW) break;
        vbm_stop_condition stop = vbm_current_stop_condition();
        if (stop && stop()) break;
        if (!retry_failures && !transient) break;
        if (retry_count >= MAX_RETRIES) break;
        retry_count++;
        clock.sleep(delay);
    }

    if (rc != 0 && log_error) {
        if (!notes.empty()) output += "\nNotes:\n\n" + notes;
        wrapper_log("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", label.c_str(), rc, arguments.c_str(),
                    output_for_log(output).c_str());
    }
    return rc;
}
