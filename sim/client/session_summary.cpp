#include "sim/client/session_summary.h"

#include <cstdio>

namespace {

// Values stay on their line.
std::string one_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

bool write_summary(const std::string& path, const SESSION_SUMMARY& s) {
    std::string temporary = path + ".new";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) return false;
    fprintf(f, "outcome=%s\n", s.outcome.c_str());
    fprintf(f, "exit_status=%d\nexit_signal=%d\n", s.exit_status, s.exit_signal);
    fprintf(f, "runs=%d\nrestarts=%d\napp_pid=%d\n", s.runs, s.restarts, s.app_pid);
    fprintf(f, "finish_called=%d\nfinish_status=%d\nfinish_message=%s\n", s.finish_called ? 1 : 0,
            s.finish_status, one_line(s.finish_message).c_str());
    fprintf(f, "temporary_exit=%d\ntemporary_exit_delay=%d\ntemporary_exit_reason=%s\n",
            s.temporary_exit ? 1 : 0, s.temporary_exit_delay, one_line(s.temporary_exit_reason).c_str());
    fprintf(f, "status_reports=%d\nlast_current_cpu_time=%s\nlast_checkpoint_cpu_time=%s\n", s.status_reports,
            s.last_current_cpu_time.c_str(), s.last_checkpoint_cpu_time.c_str());
    fprintf(f, "last_fraction_done=%s\nlast_other_pid=%s\n", s.last_fraction_done.c_str(),
            s.last_other_pid.c_str());
    fprintf(f, "address_notices=%d\nlast_web_graphics_url=%s\nlast_remote_desktop_addr=%s\n",
            s.address_notices, one_line(s.last_web_graphics_url).c_str(),
            one_line(s.last_remote_desktop_addr).c_str());
    fprintf(f, "trickle_notices=%d\ntrickles_kept=%d\nuploads=%d\n", s.trickle_notices, s.trickles_kept,
            s.uploads);
    fprintf(f, "leftover_processes=%d\n", s.leftover_processes);
    fprintf(f, "segment=%s\nshm_key=%d\nsegment_removed=%d\n", s.segment.c_str(), s.shm_key,
            s.segment_removed ? 1 : 0);
    fprintf(f, "elapsed=%.3f\n", s.elapsed);
    bool ok = !ferror(f);
    if (fclose(f) != 0) ok = false;
    return ok && rename(temporary.c_str(), path.c_str()) == 0;
}

std::string summary_line(const SESSION_SUMMARY& s, const std::string& log_path) {
    char line[1024];
    snprintf(line, sizeof line,
             "zarvo-client: %s, exit status %d, signal %d, %d run(s), %d status report(s), log %s",
             s.outcome.c_str(), s.exit_status, s.exit_signal, s.runs, s.status_reports, log_path.c_str());
    return line;
}
