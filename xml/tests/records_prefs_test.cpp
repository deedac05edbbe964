// Computing preferences: defaults, clamps, mask, venues and day windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/procs.h"
#include "records_test_support.h"
#include "xml/global_prefs.h"

namespace {

// Parses a global_preferences element as init_data.xml does (no venue).
struct PARSED_PREFS {
    GLOBAL_PREFS prefs;
    PREFS_MASK mask;
    // Starts as true, so that a false afterwards shows that parse itself wrote it.
    bool found_venue = true;
    // What parse returned: 0 on success, -112 when the input ends inside the element.
    int result;
    // ELEMENT_DOC reads the start tag on construction, so parse begins inside the element, as it
    // would when called for a nested one. The venue defaults to the empty one.
    explicit PARSED_PREFS(const std::string& body, const char* venue = "") {
        ELEMENT_DOC doc("<global_preferences>\n" + body + "</global_preferences>\n");
        result = prefs.parse(doc.reader, venue, found_venue, mask);
    }
};

TEST(RecordsPrefs, EmptyElementGivesDefaultsWithFlagsCleared) {
    PARSED_PREFS p("");
    ASSERT_EQ(0, p.result);
    // A parse starts from the defaults with the flags cleared, not from a freshly constructed
    // record, hence the extra call. Comparing the written texts covers the fields that write
    // prints without listing them.
    GLOBAL_PREFS defaults;
    defaults.clear_flags();
    EXPECT_EQ(written_text([&](TEXT_STREAM& out) { defaults.write(out); }),
              written_text([&](TEXT_STREAM& out) { p.prefs.write(out); }));
    EXPECT_FALSE(p.prefs.run_if_user_active);
    EXPECT_FALSE(p.prefs.confirm_before_connecting);
    // Clearing turns this flag on, while construction leaves it off. For run_if_user_active and
    // confirm_before_connecting it is the other way round.
    EXPECT_TRUE(p.prefs.network_wifi_only);
    EXPECT_EQ(100.0, p.prefs.cpu_usage_limit);
    EXPECT_EQ(0.5, p.prefs.ram_max_used_busy_fraction);
    EXPECT_FALSE(p.found_venue);
    EXPECT_FALSE(p.mask.any_set());
}

// Pins the constructed defaults, then moves some fields away from them to tell set_defaults from
// reset.
TEST(RecordsPrefs, ConstructionAndResetGiveTheDefaults) {
    GLOBAL_PREFS g;
    EXPECT_EQ(90.0, g.battery_charge_min_pct);
    EXPECT_EQ(40.0, g.battery_max_temperature);
    EXPECT_TRUE(g.confirm_before_connecting);
    EXPECT_EQ(60.0, g.cpu_scheduling_period_minutes);
    EXPECT_EQ(60.0, g.disk_interval);
    EXPECT_EQ(90.0, g.disk_max_used_pct);
    EXPECT_EQ(0.1, g.disk_min_free_gb);
    EXPECT_EQ(3.0, g.idle_time_to_run);
    EXPECT_EQ(0.9, g.ram_max_used_idle_fraction);
    EXPECT_TRUE(g.run_if_user_active);
    EXPECT_EQ(25.0, g.suspend_cpu_usage);
    EXPECT_EQ(0.75, g.vm_max_used_fraction);
    EXPECT_EQ(0.5, g.work_buf_additional_days);
    EXPECT_EQ(0.1, g.work_buf_min_days);
    EXPECT_FALSE(g.network_wifi_only);

    // set_defaults keeps the source names, mod_time and host_specific; reset does not.
    strcpy(g.source_project, "p");
    g.mod_time = 5;
    g.host_specific = true;
    g.cpu_usage_limit = 10;
    // A day window is changed too, because set_defaults has to restore the windows along with the
    // plain values.
    g.run_hours.days[2].active = true;
    g.set_defaults();
    EXPECT_STREQ("p", g.source_project);
    EXPECT_EQ(5.0, g.mod_time);
    EXPECT_TRUE(g.host_specific);
    EXPECT_EQ(100.0, g.cpu_usage_limit);
    EXPECT_FALSE(g.run_hours.days[2].active);
    g.reset();
    EXPECT_STREQ("", g.source_project);
    EXPECT_EQ(0.0, g.mod_time);
    EXPECT_FALSE(g.host_specific);
}

TEST(RecordsPrefs, ValuesAreClampedAndFlaggedInTheMask) {
    struct CASE {
        const char* element;
        const char* value;
        double GLOBAL_PREFS::*field;
        double expected;
        bool PREFS_MASK::*flag;
        bool flagged;
    };
    const CASE cases[] = {
        {"cpu_usage_limit", "250", &GLOBAL_PREFS::cpu_usage_limit, 100, &PREFS_MASK::cpu_usage_limit, true},
        {"cpu_usage_limit", "-5", &GLOBAL_PREFS::cpu_usage_limit, 0, &PREFS_MASK::cpu_usage_limit, true},
        {"cpu_usage_limit", "42.5", &GLOBAL_PREFS::cpu_usage_limit, 42.5, &PREFS_MASK::cpu_usage_limit, true},
        {"max_ncpus_pct", "150", &GLOBAL_PREFS::max_ncpus_pct, 100, &PREFS_MASK::max_ncpus_pct, true},
        {"max_ncpus_pct", "-1", &GLOBAL_PREFS::max_ncpus_pct, 0, &PREFS_MASK::max_ncpus_pct, true},
        {"cpu_scheduling_period_minutes", "0", &GLOBAL_PREFS::cpu_scheduling_period_minutes, 60,
         &PREFS_MASK::cpu_scheduling_period_minutes, true},
        {"cpu_scheduling_period_minutes", "0.5", &GLOBAL_PREFS::cpu_scheduling_period_minutes, 0.5,
         &PREFS_MASK::cpu_scheduling_period_minutes, true},
        {"ram_max_used_busy_pct", "0", &GLOBAL_PREFS::ram_max_used_busy_fraction, 1,
         &PREFS_MASK::ram_max_used_busy_fraction, true},
        {"ram_max_used_busy_pct", "40", &GLOBAL_PREFS::ram_max_used_busy_fraction, 0.4,
         &PREFS_MASK::ram_max_used_busy_fraction, true},
        {"ram_max_used_idle_pct", "0", &GLOBAL_PREFS::ram_max_used_idle_fraction, 1,
         &PREFS_MASK::ram_max_used_idle_fraction, true},
        {"vm_max_used_pct", "0", &GLOBAL_PREFS::vm_max_used_fraction, 0, &PREFS_MASK::vm_max_used_fraction,
         true},
        {"vm_max_used_pct", "50", &GLOBAL_PREFS::vm_max_used_fraction, 0.5, &PREFS_MASK::vm_max_used_fraction,
         true},
        {"daily_xfer_limit_mb", "-1", &GLOBAL_PREFS::daily_xfer_limit_mb, 0, &PREFS_MASK::daily_xfer_limit_mb,
         false},
        {"daily_xfer_limit_mb", "500", &GLOBAL_PREFS::daily_xfer_limit_mb, 500,
         &PREFS_MASK::daily_xfer_limit_mb, true},
        {"disk_interval", "-3", &GLOBAL_PREFS::disk_interval, 0, &PREFS_MASK::disk_interval, true},
        {"max_bytes_sec_down", "-3", &GLOBAL_PREFS::max_bytes_sec_down, 0, &PREFS_MASK::max_bytes_sec_down,
         true},
        {"max_bytes_sec_up", "-3", &GLOBAL_PREFS::max_bytes_sec_up, 0, &PREFS_MASK::max_bytes_sec_up, true},
        {"max_bytes_sec_up", "0x400", &GLOBAL_PREFS::max_bytes_sec_up, 1024, &PREFS_MASK::max_bytes_sec_up,
         true},
        {"work_buf_min_days", "-2", &GLOBAL_PREFS::work_buf_min_days, 0, &PREFS_MASK::work_buf_min_days,
         true},
        {"work_buf_additional_days", "-2", &GLOBAL_PREFS::work_buf_additional_days, 0,
         &PREFS_MASK::work_buf_additional_days, true},
        {"start_hour", "7.5", &GLOBAL_PREFS::battery_charge_min_pct, 90, &PREFS_MASK::start_hour, true},
        // A refused value leaves the default and no flag.
        {"suspend_cpu_usage", "12 percent", &GLOBAL_PREFS::suspend_cpu_usage, 25,
         &PREFS_MASK::suspend_cpu_usage, false},
    };
    for (const CASE& c : cases) {
        std::string element = std::string("<") + c.element + ">" + c.value + "</" + c.element + ">\n";
        PARSED_PREFS p(element + "<disk_max_used_gb>7</disk_max_used_gb>\n");
        ASSERT_EQ(0, p.result) << element;
        EXPECT_DOUBLE_EQ(c.expected, p.prefs.*c.field) << element;
        EXPECT_EQ(c.flagged, p.mask.*c.flag) << element;
        EXPECT_EQ(7.0, p.prefs.disk_max_used_gb) << element;  // the parse went on
    }

    PARSED_PREFS ints(
        "<max_cpus>-4</max_cpus><daily_xfer_period_days>-1</daily_xfer_period_days>"
        "<start_hour>7.5</start_hour><network_wifi_only>0</network_wifi_only>"
        "<run_if_user_active/><host_specific>1</host_specific>");
    EXPECT_EQ(0, ints.prefs.max_cpus);
    EXPECT_TRUE(ints.mask.max_cpus);
    EXPECT_EQ(0, ints.prefs.daily_xfer_period_days);
    EXPECT_FALSE(ints.mask.daily_xfer_period_days);
    EXPECT_EQ(7.5, ints.prefs.run_hours.start_hour);
    EXPECT_FALSE(ints.prefs.network_wifi_only);
    EXPECT_FALSE(ints.mask.network_wifi_only);
    EXPECT_TRUE(ints.prefs.run_if_user_active);
    EXPECT_TRUE(ints.mask.run_if_user_active);
    EXPECT_TRUE(ints.prefs.host_specific);
}

TEST(RecordsPrefs, ModTimeInTheFutureBecomesNow) {
    // The replacement time is taken inside parse, so it can only be bounded by the clock read
    // before and after. The element lies a day, 86400 seconds, ahead of the first reading.
    double before = wall_time();
    PARSED_PREFS future("<mod_time>" + std::to_string(before + 86400) + "</mod_time>");
    double after = wall_time();
    EXPECT_GE(future.prefs.mod_time, before);
    EXPECT_LE(future.prefs.mod_time, after);
    PARSED_PREFS past("<mod_time>1000000.5</mod_time>");
    EXPECT_EQ(1000000.5, past.prefs.mod_time);
}

TEST(RecordsPrefs, VenueBlocks) {
    const std::string doc =
        "<cpu_usage_limit>50</cpu_usage_limit>\n"
        "<venue name=\"home\">\n<cpu_usage_limit>20</cpu_usage_limit>\n<max_cpus>3</max_cpus>\n</venue>\n"
        "<disk_interval>30</disk_interval>\n"
        "<venue name=\"work\">\n<cpu_usage_limit>10</cpu_usage_limit>\n</venue>\n"
        "<max_bytes_sec_up>99</max_bytes_sec_up>\n";
    // An empty host venue: named blocks are passed over.
    PARSED_PREFS none(doc);
    EXPECT_EQ(0, none.result);
    EXPECT_FALSE(none.found_venue);
    EXPECT_EQ(50.0, none.prefs.cpu_usage_limit);
    EXPECT_EQ(0, none.prefs.max_cpus);
    EXPECT_EQ(30.0, none.prefs.disk_interval);
    EXPECT_EQ(99.0, none.prefs.max_bytes_sec_up);

    // The host's block replaces what came before and ends the parse.
    PARSED_PREFS home(doc, "home");
    EXPECT_EQ(0, home.result);
    EXPECT_TRUE(home.found_venue);
    EXPECT_EQ(20.0, home.prefs.cpu_usage_limit);
    EXPECT_EQ(3, home.prefs.max_cpus);
    EXPECT_EQ(60.0, home.prefs.disk_interval);  // not read: after the block
    EXPECT_EQ(0.0, home.prefs.max_bytes_sec_up);
    EXPECT_FALSE(home.mask.disk_interval);
    EXPECT_TRUE(home.mask.max_cpus);

    // A block without a name stands for the empty venue.
    PARSED_PREFS unnamed(
        "<cpu_usage_limit>50</cpu_usage_limit>\n<venue>\n<max_cpus>2</max_cpus>\n</venue>\n"
        "<disk_interval>30</disk_interval>\n");
    EXPECT_TRUE(unnamed.found_venue);
    EXPECT_EQ(100.0, unnamed.prefs.cpu_usage_limit);
    EXPECT_EQ(2, unnamed.prefs.max_cpus);
    EXPECT_EQ(60.0, unnamed.prefs.disk_interval);
    EXPECT_FALSE(unnamed.mask.cpu_usage_limit);
}

TEST(RecordsPrefs, DayWindows) {
    test_support::StderrCapture errors;
    PARSED_PREFS p(
        "<day_prefs>\n<day_of_week>3</day_of_week>\n<start_hour>8</start_hour>\n</day_prefs>\n"
        "<day_prefs>\n<day_of_week>5</day_of_week>\n<net_start_hour>1.5</net_start_hour>\n"
        "<net_end_hour>4</net_end_hour>\n</day_prefs>\n"
        "<day_prefs>\n<day_of_week>7</day_of_week>\n<start_hour>9</start_hour>\n</day_prefs>\n"
        "<day_prefs>\n<start_hour>10</start_hour>\n</day_prefs>\n"
        "<day_prefs>\n<day_of_week>1</day_of_week>\n</day_prefs>\n"
        "<cpu_usage_limit>33</cpu_usage_limit>\n");
    EXPECT_EQ("", errors.text());
    ASSERT_EQ(0, p.result);
    const HOUR_WINDOWS& run = p.prefs.run_hours;
    const HOUR_WINDOWS& net = p.prefs.network_hours;
    EXPECT_TRUE(run.days[3].active);
    EXPECT_EQ(8.0, run.days[3].start_hour);
    EXPECT_EQ(0.0, run.days[3].end_hour);
    EXPECT_FALSE(net.days[3].active);
    EXPECT_TRUE(net.days[5].active);
    EXPECT_EQ(1.5, net.days[5].start_hour);
    EXPECT_EQ(4.0, net.days[5].end_hour);
    EXPECT_FALSE(run.days[5].active);
    for (int d : {0, 1, 2, 4, 6}) {
        EXPECT_FALSE(run.days[d].active) << d;
        EXPECT_FALSE(net.days[d].active) << d;
    }
    EXPECT_EQ(33.0, p.prefs.cpu_usage_limit);

    GLOBAL_PREFS g;
    ELEMENT_DOC cut("<day_prefs>\n<day_of_week>2</day_of_week>\n<start_hour>8</start_hour>\n");
    EXPECT_EQ(-112, g.parse_day(cut.reader));
    EXPECT_FALSE(g.run_hours.days[2].active);
}

TEST(RecordsPrefs, UnknownElementsAreReportedOnlyInsideDayPrefs) {
    {
        test_support::StderrCapture errors;
        PARSED_PREFS top("<shiny_new_pref><nested>1</nested></shiny_new_pref>\n<max_cpus>2</max_cpus>\n");
        EXPECT_EQ("", errors.text());
        EXPECT_EQ(2, top.prefs.max_cpus);
    }
    test_support::StderrCapture errors;
    PARSED_PREFS day(
        "<day_prefs>\n<day_of_week>4</day_of_week>\n<shiny_new_pref>1</shiny_new_pref>\n"
        "<end_hour>6</end_hour>\n</day_prefs>\n");
    std::string text = errors.text();
    EXPECT_TRUE(
        is_stamped(text, "Unrecognized XML tag '<shiny_new_pref>' in GLOBAL_PREFS::parse_day; skipping\n"))
        << text;
    EXPECT_TRUE(day.prefs.run_hours.days[4].active);
    EXPECT_EQ(6.0, day.prefs.run_hours.days[4].end_hour);
}

TEST(RecordsPrefs, CutShortElementGivesXmlSyntax) {
    GLOBAL_PREFS g;
    PREFS_MASK mask;
    bool found = false;
    ELEMENT_DOC doc("<global_preferences>\n<cpu_usage_limit>50</cpu_usage_limit>\n");
    EXPECT_EQ(-112, g.parse(doc.reader, "", found, mask));
    // Unlike a day window that is cut short, a value read before the end of the input stays in the
    // record.
    EXPECT_EQ(50.0, g.cpu_usage_limit);
}

TEST(RecordsPrefs, WriteFollowsTheFileFormat) {
    GLOBAL_PREFS g;
    g.max_cpus = 0;
    g.run_hours.days[2].active = true;
    g.run_hours.days[2].start_hour = 8.5;
    g.run_hours.days[2].end_hour = 17;
    std::string text = written_text([&](TEXT_STREAM& out) { g.write(out); });
    EXPECT_EQ(0u, text.find("<global_preferences>\n   <source_project></source_project>\n   "
                            "<mod_time>0.000000</mod_time>\n"));
    EXPECT_NE(std::string::npos, text.find("   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"
                                           "   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"
                                           "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"));
    EXPECT_EQ(std::string::npos, text.find("max_cpus"));
    EXPECT_NE(std::string::npos,
              text.find("   <network_wifi_only>0</network_wifi_only>\n"
                        "   <day_prefs>\n      <day_of_week>2</day_of_week>\n"
                        "      <start_hour>8.50</start_hour>\n      <end_hour>17.00</end_hour>\n"
                        "   </day_prefs>\n</global_preferences>\n"));
}

}  // namespace
