// The client's init data record: construction, copies and clear.
#include "xml/app_init_data.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

// Holds a record of plain values with one owned resource, the heap string project_preferences.
// Each constructor nulls that pointer first, then fills the rest through clear() or the assignment
// operator; assignment gives the target its own duplicate, and the destructor frees it, so two
// records never share the string after a copy.
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

// Assignment frees the target's old string, so the pointer has to be null before the body runs;
// otherwise free() would get an indeterminate address.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) { *this = other; }

namespace {

// N is deduced from both arrays, so fields of different sizes, or a plain pointer, fail to compile
// instead of being copied with a wrong bound.
template <size_t N>
void copy_field(char (&dst)[N], const char (&src)[N]) {
    copy_text_bounded(dst, src, N);
}

}  // namespace

// Copies member by member, so a field added to the record needs a line here as well as in clear();
// without it, a copy silently lacks that value.
APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& a) {
    // Also keeps copy_field from getting one array as both source and destination.
    if (this == &a) return *this;
    // Duplicate first: on a failed allocation the record keeps no stale
    // pointer and holds no project preferences.
    char* preferences = a.project_preferences ? strdup(a.project_preferences) : nullptr;
    // strdup allocates with malloc, so free() is the matching release; on null, as in a copy
    // construction, it does nothing.
    free(project_preferences);
    project_preferences = preferences;

    major_version = a.major_version;
    minor_version = a.minor_version;
    release = a.release;
    app_version = a.app_version;
    copy_field(app_name, a.app_name);
    copy_field(symstore, a.symstore);
    copy_field(acct_mgr_url, a.acct_mgr_url);
    userid = a.userid;
    teamid = a.teamid;
    hostid = a.hostid;
    copy_field(user_name, a.user_name);
    copy_field(team_name, a.team_name);
    copy_field(project_dir, a.project_dir);
    copy_field(zarvo_dir, a.zarvo_dir);
    copy_field(wu_name, a.wu_name);
    copy_field(result_name, a.result_name);
    copy_field(authenticator, a.authenticator);
    slot = a.slot;
    client_pid = a.client_pid;
    user_total_credit = a.user_total_credit;
    user_expavg_credit = a.user_expavg_credit;
    host_total_credit = a.host_total_credit;
    host_expavg_credit = a.host_expavg_credit;
    resource_share_fraction = a.resource_share_fraction;
    host_info = a.host_info;
    proxy_info = a.proxy_info;
    global_prefs = a.global_prefs;
    starting_elapsed_time = a.starting_elapsed_time;
    using_sandbox = a.using_sandbox;
    vm_extensions_disabled = a.vm_extensions_disabled;
    rsc_fpops_est = a.rsc_fpops_est;
    rsc_fpops_bound = a.rsc_fpops_bound;
    rsc_memory_bound = a.rsc_memory_bound;
    rsc_disk_bound = a.rsc_disk_bound;
    computation_deadline = a.computation_deadline;
    fraction_done_start = a.fraction_done_start;
    fraction_done_end = a.fraction_done_end;
    copy_field(gpu_type, a.gpu_type);
    gpu_device_num = a.gpu_device_num;
    gpu_opencl_dev_index = a.gpu_opencl_dev_index;
    gpu_usage = a.gpu_usage;
    ncpus = a.ncpus;
    vbox_window = a.vbox_window;
    checkpoint_period = a.checkpoint_period;
    shm_key = a.shm_key;
    wu_cpu_time = a.wu_cpu_time;
    return *this;
}

// Text fields are emptied by a terminator in their first byte; the bytes behind it stay as they
// were.
void APP_INIT_DATA::clear() {
    major_version = 0;
    minor_version = 0;
    release = 0;
    app_version = 0;
    app_name[0] = 0;
    symstore[0] = 0;
    acct_mgr_url[0] = 0;
    project_preferences = nullptr;
    userid = 0;
    teamid = 0;
    hostid = 0;
    user_name[0] = 0;
    team_name[0] = 0;
    project_dir[0] = 0;
    zarvo_dir[0] = 0;
    wu_name[0] = 0;
    result_name[0] = 0;
    authenticator[0] = 0;
    slot = 0;
    client_pid = 0;
    user_total_credit = 0;
    user_expavg_credit = 0;
    host_total_credit = 0;
    host_expavg_credit = 0;
    resource_share_fraction = 0;
    host_info.clear();
    proxy_info.clear();
    global_prefs.reset();
    starting_elapsed_time = 0;
    using_sandbox = false;
    vm_extensions_disabled = false;
    rsc_fpops_est = 0;
    rsc_fpops_bound = 0;
    rsc_memory_bound = 0;
    rsc_disk_bound = 0;
    computation_deadline = 0;
    fraction_done_start = 0;
    fraction_done_end = 0;
    gpu_type[0] = 0;
    // The device numbers reset to -1 rather than 0, which keeps an unset value distinct from
    // device 0.
    gpu_device_num = -1;
    gpu_opencl_dev_index = -1;
    gpu_usage = 0;
    ncpus = 0;
    vbox_window = false;
    checkpoint_period = 0;
    shm_key = 0;
    wu_cpu_time = 0;
}

// The first differing part decides: 7.16.5 against 7, 14, 20 is newer because 16 > 14, and the
// release is not compared. Equal versions give false.
bool APP_INIT_DATA::client_version_newer_than(int major, int minor, int release_number) const {
    if (major_version != major) return major_version > major;
    if (minor_version != minor) return minor_version > minor;
    return release > release_number;
}
