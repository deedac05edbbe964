// A fully populated init data record and a field-wise comparison of two
// records, for the round-trip tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/app_init_data.h"

// These macros read the names a, b and where, so they work just inside an overload whose
// parameters carry those names. Each failure message joins the path built up so far to the field
// name, for example init_data.host_info.p_ncpus. EXPECT rather than ASSERT lets one run list
// several differing fields. Their short names are undefined again at the end of the header, so
// test files that include it are not affected.
#define SAME(field) EXPECT_EQ(a.field, b.field) << where << "." #field
// Tolerates a difference of a few units in the last place, which a double can pick up on its way
// through decimal text. A NaN on either side fails.
#define SAME_DOUBLE(field) EXPECT_DOUBLE_EQ(a.field, b.field) << where << "." #field
// Compares characters up to the terminator, where EXPECT_EQ on pointers would compare addresses.
// Bytes after the terminator play no part, and a null pointer differs from an empty string.
#define SAME_TEXT(field) EXPECT_STREQ(a.field, b.field) << where << "." #field

inline void expect_same(const OPENCL_DEVICE_PROPS& a, const OPENCL_DEVICE_PROPS& b,
                        const std::string& where) {
    SAME_TEXT(name);
    SAME_TEXT(vendor);
    SAME(vendor_id);
    SAME(available);
    SAME(half_fp_config);
    SAME(single_fp_config);
    SAME(double_fp_config);
    SAME(endian_little);
    SAME(execution_capabilities);
    SAME_TEXT(extensions);
    SAME(global_mem_size);
    SAME(local_mem_size);
    SAME(max_clock_frequency);
    SAME(max_compute_units);
    SAME_TEXT(opencl_platform_version);
    SAME_TEXT(opencl_device_version);
    SAME(device_version_number);
    SAME(driver_revision);
    SAME_TEXT(opencl_driver_version);
    SAME(device_num);
    SAME_DOUBLE(peak_flops);
    SAME_DOUBLE(opencl_available_ram);
    SAME(opencl_device_index);
    SAME(warn_bad_cuda);
}

// Compares the part that the CUDA, ATI and Intel overloads share. They call it first and then add
// their own fields, so a field added to the common record needs checking just here.
inline void expect_same(const COPROC_RECORD& a, const COPROC_RECORD& b, const std::string& where) {
    SAME_TEXT(type);
    SAME(count);
    SAME(non_gpu);
    SAME_DOUBLE(peak_flops);
    SAME(have_cuda);
    SAME(have_cal);
    SAME(have_opencl);
    SAME_DOUBLE(available_ram);
    SAME_DOUBLE(req_secs);
    SAME_DOUBLE(req_instances);
    SAME_DOUBLE(estimated_delay);
    // Goes through the whole fixed arrays and not merely the first count slots. Values left in
    // slots beyond count therefore have to match as well.
    for (int i = 0; i < MAX_COPROC_INSTANCES; ++i) {
        SAME(device_nums[i]);
        SAME(pci_locations[i].bus_id);
        SAME(pci_locations[i].device_id);
        SAME(pci_locations[i].domain_id);
    }
    expect_same(a.opencl_props, b.opencl_props, where + ".opencl_props");
}

inline void expect_same(const CUDA_COPROC& a, const CUDA_COPROC& b, const std::string& where) {
    // The cast picks the overload for the common record. Passing a and b unchanged would select
    // this same function again and recurse without end.
    expect_same(static_cast<const COPROC_RECORD&>(a), static_cast<const COPROC_RECORD&>(b), where);
    SAME(cudaVersion);
    SAME(drvVersion);
    SAME_TEXT(name);
    SAME_DOUBLE(totalGlobalMem);
    SAME_DOUBLE(sharedMemPerBlock);
    SAME(regsPerBlock);
    SAME(warpSize);
    SAME_DOUBLE(memPitch);
    SAME(maxThreadsPerBlock);
    for (int i = 0; i < 3; ++i) {
        SAME(maxThreadsDim[i]);
        SAME(maxGridSize[i]);
    }
    SAME(clockRate);
    SAME_DOUBLE(totalConstMem);
    SAME(major);
    SAME(minor);
    SAME_DOUBLE(textureAlignment);
    SAME(deviceOverlap);
    SAME(multiProcessorCount);
}

inline void expect_same(const ATI_COPROC& a, const ATI_COPROC& b, const std::string& where) {
    // Needs the cast for the same reason as the CUDA overload: without it the call would come back
    // to this function.
    expect_same(static_cast<const COPROC_RECORD&>(a), static_cast<const COPROC_RECORD&>(b), where);
    SAME_TEXT(name);
    SAME_TEXT(CALVersion);
    SAME(version_number);
    SAME(atirt_detected);
    SAME(amdrt_detected);
    SAME(target);
    SAME(localRAM);
    SAME(uncachedRemoteRAM);
    SAME(cachedRemoteRAM);
    SAME(engineClock);
    SAME(memoryClock);
    SAME(wavefrontSize);
    SAME(numberOfSIMD);
    SAME(doublePrecision);
    SAME(pitch_alignment);
    SAME(surface_alignment);
    SAME(maxResource1DWidth);
    SAME(maxResource2DWidth);
    SAME(maxResource2DHeight);
}

inline void expect_same(const INTEL_GPU_COPROC& a, const INTEL_GPU_COPROC& b, const std::string& where) {
    // Again the cast leads to the common part; what remains for this type is two strings.
    expect_same(static_cast<const COPROC_RECORD&>(a), static_cast<const COPROC_RECORD&>(b), where);
    SAME_TEXT(name);
    SAME_TEXT(version);
}

inline void expect_same(const HOST_INFO& a, const HOST_INFO& b, const std::string& where) {
    SAME(timezone);
    SAME_TEXT(domain_name);
    SAME_TEXT(ip_addr);
    SAME_TEXT(host_cpid);
    SAME(p_ncpus);
    SAME_TEXT(p_vendor);
    SAME_TEXT(p_model);
    SAME_TEXT(p_features);
    SAME_DOUBLE(p_fpops);
    SAME_DOUBLE(p_iops);
    SAME_DOUBLE(p_membw);
    SAME_DOUBLE(p_calculated);
    SAME(p_vm_extensions_disabled);
    SAME_DOUBLE(m_nbytes);
    SAME_DOUBLE(m_cache);
    SAME_DOUBLE(m_swap);
    SAME_DOUBLE(d_total);
    SAME_DOUBLE(d_free);
    SAME_TEXT(os_name);
    SAME_TEXT(os_version);
    SAME_TEXT(product_name);
    SAME_TEXT(mac_address);
    SAME_TEXT(virtualbox_version);
    SAME(coprocs.entry_count);
    for (int i = 0; i < MAX_COPROC_ENTRIES; ++i) {
        expect_same(a.coprocs.entries[i], b.coprocs.entries[i],
                    where + ".coprocs.entries[" + std::to_string(i) + "]");
    }
    expect_same(a.coprocs.cuda, b.coprocs.cuda, where + ".coprocs.cuda");
    expect_same(a.coprocs.ati, b.coprocs.ati, where + ".coprocs.ati");
    expect_same(a.coprocs.intel_gpu, b.coprocs.intel_gpu, where + ".coprocs.intel_gpu");
    SAME(num_opencl_cpu_platforms);
    for (int i = 0; i < a.num_opencl_cpu_platforms && i < MAX_OPENCL_CPU_PLATFORMS; ++i) {
        std::string at = where + ".opencl_cpu_props[" + std::to_string(i) + "]";
        EXPECT_STREQ(a.opencl_cpu_props[i].platform_vendor, b.opencl_cpu_props[i].platform_vendor) << at;
        expect_same(a.opencl_cpu_props[i].opencl_prop, b.opencl_cpu_props[i].opencl_prop,
                    at + ".opencl_prop");
    }
}

// Compares the autodetect fields even when no autodetect server is named. A test whose port is
// lost in writing must therefore correct its expected record first.
inline void expect_same(const PROXY_INFO& a, const PROXY_INFO& b, const std::string& where) {
    SAME(configured);
    SAME(use_http_proxy);
    SAME(use_http_auth);
    SAME_TEXT(http_server_name);
    SAME(http_server_port);
    SAME_TEXT(http_user_name);
    SAME_TEXT(http_user_passwd);
    SAME(use_socks_proxy);
    SAME_TEXT(socks_server_name);
    SAME(socks_server_port);
    SAME_TEXT(socks5_user_name);
    SAME_TEXT(socks5_user_passwd);
    SAME_TEXT(no_proxy);
    SAME(autodetect_protocol);
    SAME_TEXT(autodetect_server_name);
    SAME(autodetect_port);
}

// Covers the general pair of hours and the seven per-day entries. Hours of a day whose active flag
// is false are compared as well, so they must survive the round trip too.
inline void expect_same(const HOUR_WINDOWS& a, const HOUR_WINDOWS& b, const std::string& where) {
    SAME_DOUBLE(start_hour);
    SAME_DOUBLE(end_hour);
    for (int d = 0; d < 7; ++d) {
        SAME(days[d].active);
        SAME_DOUBLE(days[d].start_hour);
        SAME_DOUBLE(days[d].end_hour);
    }
}

inline void expect_same(const GLOBAL_PREFS& a, const GLOBAL_PREFS& b, const std::string& where) {
    SAME_DOUBLE(mod_time);
    SAME_DOUBLE(battery_charge_min_pct);
    SAME_DOUBLE(battery_max_temperature);
    SAME(confirm_before_connecting);
    SAME_DOUBLE(cpu_scheduling_period_minutes);
    // The same type serves twice in this record, here and for network_hours; the added path part
    // tells the two apart in a failure.
    expect_same(a.run_hours, b.run_hours, where + ".run_hours");
    SAME_DOUBLE(cpu_usage_limit);
    SAME_DOUBLE(daily_xfer_limit_mb);
    SAME(daily_xfer_period_days);
    SAME_DOUBLE(disk_interval);
    SAME_DOUBLE(disk_max_used_gb);
    SAME_DOUBLE(disk_max_used_pct);
    SAME_DOUBLE(disk_min_free_gb);
    SAME(dont_verify_images);
    SAME(hangup_if_dialed);
    SAME_DOUBLE(idle_time_to_run);
    SAME(leave_apps_in_memory);
    SAME_DOUBLE(max_bytes_sec_down);
    SAME_DOUBLE(max_bytes_sec_up);
    SAME(max_cpus);
    SAME_DOUBLE(max_ncpus_pct);
    expect_same(a.network_hours, b.network_hours, where + ".network_hours");
    SAME(network_wifi_only);
    SAME_DOUBLE(ram_max_used_busy_fraction);
    SAME_DOUBLE(ram_max_used_idle_fraction);
    SAME(run_gpu_if_user_active);
    SAME(run_if_user_active);
    SAME(run_on_batteries);
    SAME_DOUBLE(suspend_cpu_usage);
    SAME_DOUBLE(suspend_if_no_recent_input);
    SAME_DOUBLE(vm_max_used_fraction);
    SAME_DOUBLE(work_buf_additional_days);
    SAME_DOUBLE(work_buf_min_days);
    SAME_TEXT(source_project);
    SAME_TEXT(source_scheduler);
    SAME(host_specific);
    SAME(override_file_present);
}

inline void expect_same(const APP_INIT_DATA& a, const APP_INIT_DATA& b,
                        const std::string& where = "init_data") {
    SAME(major_version);
    SAME(minor_version);
    SAME(release);
    SAME(app_version);
    SAME_TEXT(app_name);
    SAME_TEXT(symstore);
    SAME_TEXT(acct_mgr_url);
    ASSERT_EQ(a.project_preferences == nullptr, b.project_preferences == nullptr) << where;
    if (a.project_preferences) {
        SAME_TEXT(project_preferences);
    }
    SAME(userid);
    SAME(teamid);
    SAME(hostid);
    SAME_TEXT(user_name);
    SAME_TEXT(team_name);
    SAME_TEXT(project_dir);
    SAME_TEXT(zarvo_dir);
    SAME_TEXT(wu_name);
    SAME_TEXT(result_name);
    SAME_TEXT(authenticator);
    SAME(slot);
    SAME(client_pid);
    SAME_DOUBLE(user_total_credit);
    SAME_DOUBLE(user_expavg_credit);
    SAME_DOUBLE(host_total_credit);
    SAME_DOUBLE(host_expavg_credit);
    SAME_DOUBLE(resource_share_fraction);
    expect_same(a.host_info, b.host_info, where + ".host_info");
    expect_same(a.proxy_info, b.proxy_info, where + ".proxy_info");
    expect_same(a.global_prefs, b.global_prefs, where + ".global_prefs");
    SAME_DOUBLE(starting_elapsed_time);
    SAME(using_sandbox);
    SAME(vm_extensions_disabled);
    SAME_DOUBLE(rsc_fpops_est);
    SAME_DOUBLE(rsc_fpops_bound);
    SAME_DOUBLE(rsc_memory_bound);
    SAME_DOUBLE(rsc_disk_bound);
    SAME_DOUBLE(computation_deadline);
    SAME_DOUBLE(fraction_done_start);
    SAME_DOUBLE(fraction_done_end);
    SAME_TEXT(gpu_type);
    SAME(gpu_device_num);
    SAME(gpu_opencl_dev_index);
    SAME_DOUBLE(gpu_usage);
    SAME_DOUBLE(ncpus);
    SAME(vbox_window);
    SAME_DOUBLE(checkpoint_period);
    SAME(shm_key);
    SAME_DOUBLE(wu_cpu_time);
}

#undef SAME
#undef SAME_DOUBLE
#undef SAME_TEXT
