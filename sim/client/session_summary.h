#pragma once
// The session's totals, written as key=value lines at the end (format in README.md).

#include <string>

struct SESSION_SUMMARY {
    std::string outcome = "start_failed";
    int exit_status = -1;
    int exit_signal = 0;
    int runs = 0;
    int restarts = 0;
    int app_pid = 0;
    bool finish_called = false;
    int finish_status = 0;
    std::string finish_message;
    bool temporary_exit = false;
    int temporary_exit_delay = 0;
    std::string temporary_exit_reason;
    int status_reports = 0;
    std::string last_current_cpu_time, last_checkpoint_cpu_time, last_fraction_done, last_other_pid;
    int address_notices = 0;
    std::string last_web_graphics_url, last_remote_desktop_addr;
    int trickle_notices = 0;
    int trickles_kept = 0;
    int uploads = 0;
    int leftover_processes = 0;
    std::string segment;
    int shm_key = 0;
    bool segment_removed = false;
    double elapsed = 0;
};

// False when the file cannot be written.
bool write_summary(const std::string& path, const SESSION_SUMMARY& summary);
// The one line printed on standard output.
std::string summary_line(const SESSION_SUMMARY& summary, const std::string& log_path);
