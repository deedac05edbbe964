// The user's computing preferences (element global_preferences of
// init_data.xml).  The program acts on cpu_usage_limit, max_bytes_sec_up,
// max_bytes_sec_down and daily_xfer_limit_mb; the rest is carried so that
// the record reads, copies and writes completely.
#pragma once
#include "xml/xml_reader.h"

// One day's window of a HOUR_WINDOWS.
struct DAY_WINDOW {
    bool active;
    double start_hour;
    double end_hour;

    DAY_WINDOW() { clear(); }
    void clear();
};

// Hours of the day when something may run, with per-day exceptions.
struct HOUR_WINDOWS {
    double start_hour;
    double end_hour;
    DAY_WINDOW days[7];  // indexed by day_of_week 0..6

    HOUR_WINDOWS() { clear(); }
    // Both hours 0, no active day.
    void clear();
};

// Which preferences a parse has set; cleared at the start of a parse and
// when the host's venue block begins.
struct PREFS_MASK {
    bool battery_charge_min_pct;
    bool battery_max_temperature;
    bool confirm_before_connecting;
    bool cpu_scheduling_period_minutes;
    bool start_hour;
    bool end_hour;
    bool cpu_usage_limit;
    bool daily_xfer_limit_mb;
    bool daily_xfer_period_days;
    bool disk_interval;
    bool disk_max_used_gb;
    bool disk_max_used_pct;
    bool disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    bool idle_time_to_run;
    bool leave_apps_in_memory;
    bool max_bytes_sec_down;
    bool max_bytes_sec_up;
    bool max_cpus;
    bool max_ncpus_pct;
    bool net_start_hour;
    bool net_end_hour;
    bool network_wifi_only;  // never set by the parse
    bool ram_max_used_busy_fraction;
    bool ram_max_used_idle_fraction;
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    bool suspend_cpu_usage;
    bool suspend_if_no_recent_input;
    bool vm_max_used_fraction;
    bool work_buf_additional_days;
    bool work_buf_min_days;

    PREFS_MASK() { clear(); }
    void clear();
    bool any_set() const;
};

struct GLOBAL_PREFS {
    double mod_time;  // never later than the time of the parse
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    HOUR_WINDOWS run_hours;
    double cpu_usage_limit;  // percent, 0..100
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;
    bool leave_apps_in_memory;
    double max_bytes_sec_down;  // 0: no limit
    double max_bytes_sec_up;    // 0: no limit
    int max_cpus;
    double max_ncpus_pct;
    HOUR_WINDOWS network_hours;
    bool network_wifi_only;
    double ram_max_used_busy_fraction;  // element ram_max_used_busy_pct
    double ram_max_used_idle_fraction;  // element ram_max_used_idle_pct
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;
    double suspend_if_no_recent_input;
    double vm_max_used_fraction;  // element vm_max_used_pct
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[256];
    char source_scheduler[256];
    bool host_specific;
    bool override_file_present;  // written, never read

    // Both windows emptied, then reset.
    GLOBAL_PREFS();
    // Defaults for every preference; mod_time, the source names and
    // host_specific are left alone.
    void set_defaults();
    // set_defaults, then the source names empty, mod_time 0, host_specific false.
    void reset();
    // The six flags that an absent element turns off, and network_wifi_only on.
    void clear_flags();
    // reset, clear_flags, parse_override.  0 or -112.
    int parse(XML_READER& xp, const char* host_venue, bool& found_venue, PREFS_MASK& mask);
    // Reads elements up to "/global_preferences" (or the end of the host's
    // venue block) over the current values.  0 or -112.
    int parse_override(XML_READER& xp, const char* host_venue, bool& found_venue, PREFS_MASK& mask);
    // One day_prefs element (start tag read) into both windows.  0, or -112
    // (input ended or no day 0..6; nothing changed then).
    int parse_day(XML_READER& xp);
    int write(TEXT_STREAM& out) const;
};
