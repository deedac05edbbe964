// Computing preferences: defaults, parse (with venue blocks and per-day
// windows) and write of the global_preferences element.
#include "xml/global_prefs.h"

#include <cstring>

#include "platform/errors.h"
#include "platform/procs.h"
#include "xml/record_text.h"
#include "xml/xml_text.h"

// Holds the computing preferences: sets their defaults, reads them from XML and writes them back.
// parse() resets the object and passes it to parse_override(), which can also be called alone to
// lay a second document over the current values. A venue block named like the host's discards the
// preferences read so far and ends the parse at its closing tag. PREFS_MASK notes which
// preferences the document supplied, and parse_day() fills per-day windows kept beside the general
// hours.
void DAY_WINDOW::clear() {
    active = false;
    start_hour = 0;
    end_hour = 0;
}

// The general hours and the per-day windows go back together, so no day of an earlier document
// stays active after set_defaults().
void HOUR_WINDOWS::clear() {
    start_hour = 0;
    end_hour = 0;
    for (DAY_WINDOW& day : days) day.clear();
}

// parse_override() calls this at its start and again when the host's venue block opens, so flags
// for discarded values do not linger. The fields are listed by hand: a new preference needs its
// line here, in any_set() and in the reader.
void PREFS_MASK::clear() {
    battery_charge_min_pct = false;
    battery_max_temperature = false;
    confirm_before_connecting = false;
    cpu_scheduling_period_minutes = false;
    start_hour = false;
    end_hour = false;
    cpu_usage_limit = false;
    daily_xfer_limit_mb = false;
    daily_xfer_period_days = false;
    disk_interval = false;
    disk_max_used_gb = false;
    disk_max_used_pct = false;
    disk_min_free_gb = false;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = false;
    leave_apps_in_memory = false;
    max_bytes_sec_down = false;
    max_bytes_sec_up = false;
    max_cpus = false;
    max_ncpus_pct = false;
    net_start_hour = false;
    net_end_hour = false;
    network_wifi_only = false;
    ram_max_used_busy_fraction = false;
    ram_max_used_idle_fraction = false;
    run_gpu_if_user_active = false;
    run_if_user_active = false;
    run_on_batteries = false;
    suspend_cpu_usage = false;
    suspend_if_no_recent_input = false;
    vm_max_used_fraction = false;
    work_buf_additional_days = false;
    work_buf_min_days = false;
}

bool PREFS_MASK::any_set() const {
    return battery_charge_min_pct || battery_max_temperature || confirm_before_connecting ||
           cpu_scheduling_period_minutes || start_hour || end_hour || cpu_usage_limit ||
           daily_xfer_limit_mb || daily_xfer_period_days || disk_interval || disk_max_used_gb ||
           disk_max_used_pct || disk_min_free_gb || dont_verify_images || hangup_if_dialed ||
           idle_time_to_run || leave_apps_in_memory || max_bytes_sec_down || max_bytes_sec_up || max_cpus ||
           max_ncpus_pct || net_start_hour || net_end_hour || network_wifi_only ||
           ram_max_used_busy_fraction || ram_max_used_idle_fraction || run_gpu_if_user_active ||
           run_if_user_active || run_on_batteries || suspend_cpu_usage || suspend_if_no_recent_input ||
           vm_max_used_fraction || work_buf_additional_days || work_buf_min_days;
}

// A new object holds usable defaults, so parse_override() may be applied to it without a parse()
// before. The flags then start from set_defaults(), not from clear_flags().
GLOBAL_PREFS::GLOBAL_PREFS() {
    run_hours.clear();
    network_hours.clear();
    reset();
}

// Touches the preferences but not source_project, source_scheduler, mod_time or host_specific.
// parse_override() depends on this: when the host's venue block opens, what was read about the
// document's origin must survive.
void GLOBAL_PREFS::set_defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    run_hours.clear();
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    network_hours.clear();
    network_wifi_only = false;
    ram_max_used_busy_fraction = 0.5;
    ram_max_used_idle_fraction = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = false;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 0;
    vm_max_used_fraction = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
    // parse_override() has no reader for this flag, yet a matching venue block sets it back to
    // false through this call, so a caller that wants it true has to set it after parsing.
    override_file_present = false;
}

// Goes further than set_defaults() by also forgetting where the preferences came from and when
// they were changed.
void GLOBAL_PREFS::reset() {
    set_defaults();
    source_project[0] = 0;
    source_scheduler[0] = 0;
    mod_time = 0;
    host_specific = false;
}

// Gives the booleans the values they have when a full document leaves their element out, which
// differ from the defaults in places. Without a run_if_user_active element, for example, parse()
// leaves false although set_defaults() had put true, and network_wifi_only becomes true instead of
// false. run_gpu_if_user_active needs no line, as set_defaults() has already made it false in both
// places that call this.
void GLOBAL_PREFS::clear_flags() {
    run_on_batteries = false;
    run_if_user_active = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    hangup_if_dialed = false;
    dont_verify_images = false;
    network_wifi_only = true;
}

// The order matters: reset() writes the default flags, and clear_flags() must come after it to
// replace them. parse_override() then changes just what the document contains.
int GLOBAL_PREFS::parse(XML_READER& xp, const char* host_venue, bool& found_venue, PREFS_MASK& mask) {
    reset();
    clear_flags();
    return parse_override(xp, host_venue, found_venue, mask);
}

namespace {

double clamp_low(double v, double low) { return v < low ? low : v; }

// -5 gives 0 and 150 gives 100; values from 0 to 100 pass unchanged.
double clamp_percent(double v) {
    if (v < 0) return 0;
    if (v > 100) return 100;
    return v;
}

// A preference read as a number, clamped by fix and flagged in the mask.
bool read_pref(XML_READER& xp, const char* name, double& field, bool& flag, double (*fix)(double) = nullptr) {
    double v = 0;
    // The value goes through a local, so when the tag is a different one neither field nor flag
    // changes.
    if (!xp.read_double(name, v)) return false;
    field = fix ? fix(v) : v;
    // Set even if fix changed the number: the document did supply this preference.
    flag = true;
    return true;
}

// The flag is set for a false value too, so the mask can tell an explicit 0 from an absent
// element.
bool read_flag(XML_READER& xp, const char* name, bool& field, bool& flag) {
    if (!xp.read_bool(name, field)) return false;
    flag = true;
    return true;
}

}  // namespace

int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                                 PREFS_MASK& mask) {
    if (!host_venue) host_venue = "";
    found_venue = false;
    mask.clear();
    bool in_venue = false;
    bool in_host_venue = false;
    char attrs[256];
    char venue_name[256];
    while (true) {
        attrs[0] = 0;
        if (xp.next_tag(attrs, sizeof attrs)) return E_XML_SYNTAX;
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("global_preferences")) continue;
        if (xp.tag_is("/global_preferences")) return 0;
        if (in_venue) {
            if (xp.tag_is("/venue")) {
                if (in_host_venue) return 0;
                in_venue = false;
                continue;
            }
            if (!in_host_venue) continue;
        } else if (strstr(xp.current_tag, "venue")) {
            in_venue = true;
            find_attribute_value(attrs, "name", venue_name, sizeof venue_name);
            in_host_venue = strcmp(venue_name, host_venue) == 0;
            if (in_host_venue) {
                // The host's block replaces whatever was read before it.
                set_defaults();
                clear_flags();
                mask.clear();
                found_venue = true;
            }
            continue;
        }

        double v = 0;
        int n = 0;
        if (read_text_field(xp, "source_project", source_project, sizeof source_project)) continue;
        if (read_text_field(xp, "source_scheduler", source_scheduler, sizeof source_scheduler)) continue;
        if (xp.read_double("mod_time", v)) {
            double now = wall_time();
            mod_time = v > now ? now : v;
            continue;
        }
        if (read_pref(xp, "battery_charge_min_pct", battery_charge_min_pct, mask.battery_charge_min_pct))
            continue;
        if (read_pref(xp, "battery_max_temperature", battery_max_temperature, mask.battery_max_temperature))
            continue;
        if (read_flag(xp, "confirm_before_connecting", confirm_before_connecting,
                      mask.confirm_before_connecting)) {
            continue;
        }
        if (read_pref(xp, "cpu_scheduling_period_minutes", cpu_scheduling_period_minutes,
                      mask.cpu_scheduling_period_minutes, [](double m) { return m < 0.0001 ? 60.0 : m; })) {
            continue;
        }
        if (read_pref(xp, "start_hour", run_hours.start_hour, mask.start_hour)) continue;
        if (read_pref(xp, "end_hour", run_hours.end_hour, mask.end_hour)) continue;
        if (read_pref(xp, "net_start_hour", network_hours.start_hour, mask.net_start_hour)) continue;
        if (read_pref(xp, "net_end_hour", network_hours.end_hour, mask.net_end_hour)) continue;
        if (read_pref(xp, "cpu_usage_limit", cpu_usage_limit, mask.cpu_usage_limit, clamp_percent)) continue;
        if (xp.read_double("daily_xfer_limit_mb", v)) {
            if (v >= 0) {
                daily_xfer_limit_mb = v;
                mask.daily_xfer_limit_mb = true;
            }
            continue;
        }
        if (xp.read_int("daily_xfer_period_days", n)) {
            if (n >= 0) {
                daily_xfer_period_days = n;
                mask.daily_xfer_period_days = true;
            }
            continue;
        }
        if (read_pref(xp, "disk_interval", disk_interval, mask.disk_interval,
                      [](double d) { return clamp_low(d, 0); })) {
            continue;
        }
        if (read_pref(xp, "disk_max_used_gb", disk_max_used_gb, mask.disk_max_used_gb)) continue;
        if (read_pref(xp, "disk_max_used_pct", disk_max_used_pct, mask.disk_max_used_pct)) continue;
        if (read_pref(xp, "disk_min_free_gb", disk_min_free_gb, mask.disk_min_free_gb)) continue;
        if (read_flag(xp, "dont_verify_images", dont_verify_images, mask.dont_verify_images)) continue;
        if (read_flag(xp, "hangup_if_dialed", hangup_if_dialed, mask.hangup_if_dialed)) continue;
        if (read_pref(xp, "idle_time_to_run", idle_time_to_run, mask.idle_time_to_run)) continue;
        if (read_flag(xp, "leave_apps_in_memory", leave_apps_in_memory, mask.leave_apps_in_memory)) continue;
        if (read_pref(xp, "max_bytes_sec_down", max_bytes_sec_down, mask.max_bytes_sec_down,
                      [](double b) { return clamp_low(b, 0); })) {
            continue;
        }
        if (read_pref(xp, "max_bytes_sec_up", max_bytes_sec_up, mask.max_bytes_sec_up,
                      [](double b) { return clamp_low(b, 0); })) {
            continue;
        }
        if (xp.read_int("max_cpus", n)) {
            max_cpus = n < 0 ? 0 : n;
            mask.max_cpus = true;
            continue;
        }
        if (read_pref(xp, "max_ncpus_pct", max_ncpus_pct, mask.max_ncpus_pct, clamp_percent)) continue;
        if (xp.read_bool("network_wifi_only", network_wifi_only)) continue;
        // Memory limits arrive as percentages; 0 stands for no limit.
        if (read_pref(xp, "ram_max_used_busy_pct", ram_max_used_busy_fraction,
                      mask.ram_max_used_busy_fraction, [](double p) { return (p == 0 ? 100 : p) / 100; })) {
            continue;
        }
        if (read_pref(xp, "ram_max_used_idle_pct", ram_max_used_idle_fraction,
                      mask.ram_max_used_idle_fraction, [](double p) { return (p == 0 ? 100 : p) / 100; })) {
            continue;
        }
        if (read_flag(xp, "run_gpu_if_user_active", run_gpu_if_user_active, mask.run_gpu_if_user_active))
            continue;
        if (read_flag(xp, "run_if_user_active", run_if_user_active, mask.run_if_user_active)) continue;
        if (read_flag(xp, "run_on_batteries", run_on_batteries, mask.run_on_batteries)) continue;
        if (read_pref(xp, "suspend_cpu_usage", suspend_cpu_usage, mask.suspend_cpu_usage)) continue;
        if (read_pref(xp, "suspend_if_no_recent_input", suspend_if_no_recent_input,
                      mask.suspend_if_no_recent_input)) {
            continue;
        }
        if (read_pref(xp, "vm_max_used_pct", vm_max_used_fraction, mask.vm_max_used_fraction,
                      [](double p) { return p / 100; })) {
            continue;
        }
        if (read_pref(xp, "work_buf_additional_days", work_buf_additional_days, mask.work_buf_additional_days,
                      [](double d) { return clamp_low(d, 0); })) {
            continue;
        }
        if (read_pref(xp, "work_buf_min_days", work_buf_min_days, mask.work_buf_min_days,
                      [](double d) { return clamp_low(d, 0); })) {
            continue;
        }
        if (xp.read_bool("host_specific", host_specific)) continue;
        if (xp.tag_is("day_prefs")) {
            parse_day(xp);
            continue;
        }
        xp.skip_element(xp.current_tag, false, "GLOBAL_PREFS::parse_override");
    }
}

int GLOBAL_PREFS::parse_day(XML_READER& xp) {
    int day = -1;
    double start_hour = 0;
    double end_hour = 0;
    double net_start_hour = 0;
    double net_end_hour = 0;
    bool run_hours_seen = false;
    bool network_hours_seen = false;
    while (true) {
        if (xp.next_tag()) return E_XML_SYNTAX;
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/day_prefs")) break;
        if (xp.read_int("day_of_week", day)) continue;
        if (xp.read_double("start_hour", start_hour) || xp.read_double("end_hour", end_hour)) {
            run_hours_seen = true;
            continue;
        }
        if (xp.read_double("net_start_hour", net_start_hour) ||
            xp.read_double("net_end_hour", net_end_hour)) {
            network_hours_seen = true;
            continue;
        }
        xp.skip_element(xp.current_tag, true, "GLOBAL_PREFS::parse_day");
    }
    if (day < 0 || day > 6) return E_XML_SYNTAX;
    if (run_hours_seen) {
        run_hours.days[day].active = true;
        run_hours.days[day].start_hour = start_hour;
        run_hours.days[day].end_hour = end_hour;
    }
    if (network_hours_seen) {
        network_hours.days[day].active = true;
        network_hours.days[day].start_hour = net_start_hour;
        network_hours.days[day].end_hour = net_end_hour;
    }
    return 0;
}

int GLOBAL_PREFS::write(TEXT_STREAM& out) const {
    out.print("<global_preferences>\n");
    write_text_element(out, "   ", "source_project", source_project);
    out.print(
        "   <mod_time>%f</mod_time>\n"
        "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
        "   <battery_max_temperature>%f</battery_max_temperature>\n"
        "   <run_on_batteries>%d</run_on_batteries>\n"
        "   <run_if_user_active>%d</run_if_user_active>\n"
        "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
        "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
        "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
        "   <start_hour>%f</start_hour>\n"
        "   <end_hour>%f</end_hour>\n"
        "   <net_start_hour>%f</net_start_hour>\n"
        "   <net_end_hour>%f</net_end_hour>\n"
        "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
        "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
        "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
        "   <dont_verify_images>%d</dont_verify_images>\n"
        "   <work_buf_min_days>%f</work_buf_min_days>\n"
        "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
        "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
        "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
        "   <disk_interval>%f</disk_interval>\n"
        "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
        "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
        "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
        "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
        "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
        "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
        "   <idle_time_to_run>%f</idle_time_to_run>\n"
        "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
        "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
        "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
        "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
        "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
        "   <override_file_present>%d</override_file_present>\n"
        "   <network_wifi_only>%d</network_wifi_only>\n",
        mod_time, battery_charge_min_pct, battery_max_temperature, run_on_batteries, run_if_user_active,
        run_gpu_if_user_active, suspend_if_no_recent_input, suspend_cpu_usage, run_hours.start_hour,
        run_hours.end_hour, network_hours.start_hour, network_hours.end_hour, leave_apps_in_memory,
        confirm_before_connecting, hangup_if_dialed, dont_verify_images, work_buf_min_days,
        work_buf_additional_days, max_ncpus_pct, cpu_scheduling_period_minutes, disk_interval,
        disk_max_used_gb, disk_max_used_pct, disk_min_free_gb, vm_max_used_fraction * 100,
        ram_max_used_busy_fraction * 100, ram_max_used_idle_fraction * 100, idle_time_to_run,
        max_bytes_sec_up, max_bytes_sec_down, cpu_usage_limit, daily_xfer_limit_mb, daily_xfer_period_days,
        override_file_present, network_wifi_only);
    if (max_cpus) out.print("   <max_cpus>%d</max_cpus>\n", max_cpus);
    for (int day = 0; day < 7; ++day) {
        const DAY_WINDOW& run = run_hours.days[day];
        const DAY_WINDOW& net = network_hours.days[day];
        if (!run.active && !net.active) continue;
        out.print("   <day_prefs>\n      <day_of_week>%d</day_of_week>\n", day);
        if (run.active) {
            out.print("      <start_hour>%.02f</start_hour>\n      <end_hour>%.02f</end_hour>\n",
                      run.start_hour, run.end_hour);
        }
        if (net.active) {
            out.print(
                "      <net_start_hour>%.02f</net_start_hour>\n      <net_end_hour>%.02f</net_end_hour>\n",
                net.start_hour, net.end_hour);
        }
        out.print("   </day_prefs>\n");
    }
    out.print("</global_preferences>\n");
    return 0;
}
