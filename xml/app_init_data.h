// The record the client hands to the application in "init_data.xml": the
// client's version, user and host, the task's names and bounds, the slot
// and shared-memory key, and the nested preferences, host, proxy and
// project-preferences records.
#pragma once
#include <cstdio>

#include "xml/global_prefs.h"
#include "xml/host_info.h"
#include "xml/proxy_info.h"

struct APP_INIT_DATA {
    int major_version;  // client version
    int minor_version;
    int release;
    int app_version;
    char app_name[256];
    char symstore[256];
    char acct_mgr_url[256];
    // The whole project_preferences element as raw XML (with its own start
    // and end tags), or null.  Owned by the record: copies duplicate it.
    char* project_preferences;
    int userid;
    int teamid;
    int hostid;
    char user_name[256];
    char team_name[256];
    char project_dir[256];
    char zarvo_dir[256];
    char wu_name[256];
    char result_name[256];
    char authenticator[256];  // the user's account key: never logged
    int slot;
    int client_pid;
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_prefs;  // element global_preferences
    double starting_elapsed_time;
    bool using_sandbox;
    bool vm_extensions_disabled;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;
    double rsc_disk_bound;
    double computation_deadline;
    double fraction_done_start;
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;
    int gpu_opencl_dev_index;
    double gpu_usage;
    double ncpus;
    bool vbox_window;
    double checkpoint_period;  // seconds
    int shm_key;
    double wu_cpu_time;

    // project_preferences null, every other field as after clear.
    APP_INIT_DATA();
    ~APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA& other);
    APP_INIT_DATA& operator=(const APP_INIT_DATA& other);

    // Every field to its empty value (gpu_device_num and
    // gpu_opencl_dev_index -1, the preferences their defaults).  Does not
    // free project_preferences: callers free it first.
    void clear();
    // (major_version, minor_version, release) strictly greater than
    // (major, minor, release_number).
    bool client_version_newer_than(int major, int minor, int release_number) const;
};

// Reads an app_init_data document from f (opened and closed by the caller).
// 0; -112 without start or end tag; -101 or -112 from the project
// preferences copy; or the error of the preferences parse.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid);
// Writes aid as an app_init_data document that parse_init_data_file reads
// back completely.  Always 0; write errors are not detected.
int write_init_data(FILE* f, const APP_INIT_DATA& aid);
