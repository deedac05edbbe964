// Init-data settings by name. Each table maps a setting to one field of the record or of a
// nested record; the value is checked against the field's type before it is stored.

#include "sim/client/init_data_fields.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool read_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno || *end || value < -2147483647L - 1 || value > 2147483647L) return false;
    out = static_cast<int>(value);
    return true;
}

bool read_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = strtod(text.c_str(), &end);
    return !errno && !*end;
}

bool read_bool(const std::string& text, bool& out) {
    if (text == "1" || text == "true" || text == "yes") return out = true, true;
    if (text == "0" || text == "false" || text == "no") return out = false, true;
    return false;
}

bool copy_text(char* field, size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

template <typename RECORD, typename FIELD>
struct FIELD_NAME {
    const char* name;
    FIELD RECORD::*field;
};

using TEXT256 = char[256];

// The setting's name need not match the field's: slot_number here sets slot.
const FIELD_NAME<APP_INIT_DATA, int> INT_FIELDS[] = {
    {"app_version", &APP_INIT_DATA::app_version}, {"slot_number", &APP_INIT_DATA::slot},
    {"userid", &APP_INIT_DATA::userid},           {"teamid", &APP_INIT_DATA::teamid},
    {"hostid", &APP_INIT_DATA::hostid},
};

const FIELD_NAME<APP_INIT_DATA, double> DOUBLE_FIELDS[] = {
    {"ncpus", &APP_INIT_DATA::ncpus},
    {"checkpoint_period", &APP_INIT_DATA::checkpoint_period},
    {"wu_cpu_time", &APP_INIT_DATA::wu_cpu_time},
    {"starting_elapsed_time", &APP_INIT_DATA::starting_elapsed_time},
    {"fraction_done_start", &APP_INIT_DATA::fraction_done_start},
    {"fraction_done_end", &APP_INIT_DATA::fraction_done_end},
    {"rsc_fpops_est", &APP_INIT_DATA::rsc_fpops_est},
    {"rsc_fpops_bound", &APP_INIT_DATA::rsc_fpops_bound},
    {"rsc_memory_bound", &APP_INIT_DATA::rsc_memory_bound},
    {"rsc_disk_bound", &APP_INIT_DATA::rsc_disk_bound},
    {"computation_deadline", &APP_INIT_DATA::computation_deadline},
};

const FIELD_NAME<APP_INIT_DATA, bool> BOOL_FIELDS[] = {
    {"using_sandbox", &APP_INIT_DATA::using_sandbox},
    {"vbox_window", &APP_INIT_DATA::vbox_window},
    {"vm_extensions_disabled", &APP_INIT_DATA::vm_extensions_disabled},
};

const FIELD_NAME<APP_INIT_DATA, TEXT256> TEXT_FIELDS[] = {
    {"result_name", &APP_INIT_DATA::result_name}, {"wu_name", &APP_INIT_DATA::wu_name},
    {"app_name", &APP_INIT_DATA::app_name},       {"project_dir", &APP_INIT_DATA::project_dir},
    {"zarvo_dir", &APP_INIT_DATA::zarvo_dir},     {"user_name", &APP_INIT_DATA::user_name},
    {"team_name", &APP_INIT_DATA::team_name},     {"authenticator", &APP_INIT_DATA::authenticator},
};

// These fields sit in the nested global_prefs record, so the lookup must be given that record and
// not the outer one. The same goes for the host table and host_info.
const FIELD_NAME<GLOBAL_PREFS, double> PREFS_DOUBLE_FIELDS[] = {
    {"cpu_usage_limit", &GLOBAL_PREFS::cpu_usage_limit},
    {"max_ncpus_pct", &GLOBAL_PREFS::max_ncpus_pct},
    {"max_bytes_sec_up", &GLOBAL_PREFS::max_bytes_sec_up},
    {"max_bytes_sec_down", &GLOBAL_PREFS::max_bytes_sec_down},
    {"daily_xfer_limit_mb", &GLOBAL_PREFS::daily_xfer_limit_mb},
};

const FIELD_NAME<GLOBAL_PREFS, int> PREFS_INT_FIELDS[] = {
    {"max_cpus", &GLOBAL_PREFS::max_cpus},
    {"daily_xfer_period_days", &GLOBAL_PREFS::daily_xfer_period_days},
};

const FIELD_NAME<GLOBAL_PREFS, bool> PREFS_BOOL_FIELDS[] = {
    {"leave_apps_in_memory", &GLOBAL_PREFS::leave_apps_in_memory},
    {"run_if_user_active", &GLOBAL_PREFS::run_if_user_active},
};

const FIELD_NAME<HOST_INFO, TEXT256> HOST_TEXT_FIELDS[] = {
    {"p_vendor", &HOST_INFO::p_vendor},
    {"p_model", &HOST_INFO::p_model},
    {"os_name", &HOST_INFO::os_name},
    {"os_version", &HOST_INFO::os_version},
    {"host_virtualbox_version", &HOST_INFO::virtualbox_version},
};

// One lookup over a table: 1 stored, 0 known but refused, -1 not in this table.
template <typename RECORD, typename FIELD, size_t N, typename READ>
int set_from_table(RECORD& record, const FIELD_NAME<RECORD, FIELD> (&table)[N], const std::string& name,
                   const std::string& value, READ read) {
    for (const auto& entry : table) {
        if (name == entry.name) return read(value, record.*(entry.field)) ? 1 : 0;
    }
    return -1;
}

// Gives copy_text the two-argument form that set_from_table calls. Taking the array by reference
// keeps its size, where a plain pointer parameter would lose it.
bool read_text(const std::string& value, TEXT256& field) { return copy_text(field, sizeof field, value); }

bool set_client_version(APP_INIT_DATA& aid, const std::string& value) {
    int major = 0, minor = 0, release = 0;
    char extra = 0;
    if (sscanf(value.c_str(), "%d.%d.%d%c", &major, &minor, &release, &extra) != 3) return false;
    aid.major_version = major;
    aid.minor_version = minor;
    aid.release = release;
    return true;
}

bool set_project_preferences(APP_INIT_DATA& aid, const std::string& value) {
    std::string text = value;
    if (!text.empty() && text.back() != '\n') text += '\n';
    char* copy = text.empty() ? nullptr : strdup(text.c_str());
    if (!text.empty() && !copy) return false;
    free(aid.project_preferences);
    aid.project_preferences = copy;
    return true;
}

}  // namespace

void default_init_data(APP_INIT_DATA& aid) {
    free(aid.project_preferences);
    aid.project_preferences = nullptr;
    aid.clear();
    aid.global_prefs.set_defaults();
    aid.major_version = 7;
    aid.minor_version = 20;
    aid.release = 2;
    copy_text(aid.app_name, sizeof aid.app_name, "vmharbor");
    copy_text(aid.wu_name, sizeof aid.wu_name, "zarvo_task");
    copy_text(aid.result_name, sizeof aid.result_name, "zarvo_task_0");
    aid.ncpus = 1;
    aid.checkpoint_period = 300;
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1;

    HOST_INFO& host = aid.host_info;
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    host.p_ncpus = processors > 0 ? static_cast<int>(processors) : 1;
    copy_text(host.p_vendor, sizeof host.p_vendor, "GenuineIntel");
    copy_text(host.p_model, sizeof host.p_model, "Substitute CPU");
    const char* features =
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush mmx fxsr "
        "sse sse2 ht syscall nx lm constant_tsc pni ssse3 cx16 sse4_1 sse4_2 popcnt aes avx vmx";
    snprintf(host.p_features, sizeof host.p_features, "%s", features);
    long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    host.m_nbytes = pages > 0 && page_size > 0 ? static_cast<double>(pages) * page_size : 0;
    copy_text(host.os_name, sizeof host.os_name, "Linux");
    struct utsname names;
    if (uname(&names) == 0) copy_text(host.os_version, sizeof host.os_version, names.release);
}

bool set_init_data_field(APP_INIT_DATA& aid, const std::string& name, const std::string& value, bool& known,
                         std::string& error) {
    int result = -1;
    if (name == "client_version") {
        result = set_client_version(aid, value) ? 1 : 0;
    } else if (name == "project_preferences") {
        result = set_project_preferences(aid, value) ? 1 : 0;
    } else if (name == "p_features") {
        result = copy_text(aid.host_info.p_features, sizeof aid.host_info.p_features, value) ? 1 : 0;
    } else if (name == "p_ncpus") {
        result = read_int(value, aid.host_info.p_ncpus) ? 1 : 0;
    } else if (name == "m_nbytes") {
        result = read_double(value, aid.host_info.m_nbytes) ? 1 : 0;
    }
    if (result < 0) result = set_from_table(aid, INT_FIELDS, name, value, read_int);
    if (result < 0) result = set_from_table(aid, DOUBLE_FIELDS, name, value, read_double);
    if (result < 0) result = set_from_table(aid, BOOL_FIELDS, name, value, read_bool);
    if (result < 0) result = set_from_table(aid, TEXT_FIELDS, name, value, read_text);
    if (result < 0) result = set_from_table(aid.global_prefs, PREFS_DOUBLE_FIELDS, name, value, read_double);
    if (result < 0) result = set_from_table(aid.global_prefs, PREFS_INT_FIELDS, name, value, read_int);
    if (result < 0) result = set_from_table(aid.global_prefs, PREFS_BOOL_FIELDS, name, value, read_bool);
    if (result < 0) result = set_from_table(aid.host_info, HOST_TEXT_FIELDS, name, value, read_text);

    known = result >= 0;
    if (result == 0) error = "bad value for " + name + ": '" + value + "'";
    return result == 1;
}

bool write_init_data_file(const std::string& path, const APP_INIT_DATA& aid) {
    std::string temporary = path + ".new";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) return false;
    write_init_data(f, aid);
    bool written = !ferror(f);
    if (fclose(f) != 0) written = false;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        remove(temporary.c_str());
        return false;
    }
    return true;
}
