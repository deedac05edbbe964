// A record with every field, nested record and list set to a value of its
// own, and the record that one write and read of it must give.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/app_init_data.h"

// Text of n characters cycling through pattern.
inline std::string text_of(size_t n, const std::string& pattern) {
    // The loop appends whole copies until s holds at least n characters, so it may overshoot. The
    // pattern must not be empty when n is above zero, because s grows only by the pattern's
    // length.
    std::string s;
    while (s.size() < n) s += pattern;
    // Cuts the overshoot: n = 63 with a 16-character pattern gives four copies, 64 characters, and
    // the last one is dropped here.
    s.resize(n);
    return s;
}

// N is deduced from the array, so a pointer does not compile here. A value longer than N - 1
// characters is cut without notice, and the filled record then holds the cut text.
template <size_t N>
void set_text(char (&field)[N], const std::string& value) {
    // strncpy pads a short value with zeros up to N - 1, but writes no terminator when the value
    // has N - 1 characters or more. The assignment below covers that case.
    strncpy(field, value.c_str(), N - 1);
    field[N - 1] = 0;
}

// The seed keeps the devices of one record apart, so that a value read into the wrong device
// shows. fill_coprocs uses seeds 1 to 4 and fill_host 5 and 6. Fields set without the seed are the
// same for each device.
inline void fill_opencl(OPENCL_DEVICE_PROPS& p, int seed) {
    set_text(p.name, "Device <" + std::to_string(seed) + "> & co");
    set_text(p.vendor, "Vendor \xc3\xa9 " + std::to_string(seed));
    p.vendor_id = 4098 + seed;
    p.available = 1;
    // Bit 40 lies outside 32 bits, so a narrowing anywhere on the way would turn this into 0.
    p.half_fp_config = 1ULL << 40;
    p.single_fp_config = 191 + seed;
    p.double_fp_config = 63;
    p.endian_little = 1;
    p.execution_capabilities = 3;
    // The pattern has 24 characters, so 1023 is 42 copies and 15 characters more. Each copy
    // carries markup characters that have to be escaped in the file.
    set_text(p.extensions, text_of(1023, "cl_khr_fp64 cl_amd_&<x> "));
    // The first term is 2 to the power 33. Cut to 32 bits, only the seed would be left.
    p.global_mem_size = 8589934592ULL + seed;
    p.local_mem_size = 65536;
    p.max_clock_frequency = 1500 + seed;
    p.max_compute_units = 20 + seed;
    set_text(p.opencl_platform_version, "OpenCL 1.2 AMD-APP (1268.1)");
    // The remainder keeps the minor version to one digit and in step with device_version_number:
    // seed 3 gives "OpenCL 1.3" and 103.
    set_text(p.opencl_device_version, "OpenCL 1." + std::to_string(seed % 10) + " AMD-APP (1268.1)");
    p.device_version_number = 100 + seed % 10;
    p.driver_revision = 126810;
    set_text(p.opencl_driver_version, "1268.1 (VM)");
    // This field and the four below it are reset again by clear_opencl_unwritten. They are set to
    // other values here so that a reader or writer that starts to carry them makes a comparison
    // fail.
    p.device_num = seed;
    p.peak_flops = 1.5e12;
    p.opencl_available_ram = 4e9;
    p.opencl_device_index = seed;
    p.warn_bad_cuda = true;
}

inline void fill_common(COPROC_RECORD& c, int seed) {
    // The count decides how many PCI locations survive the round trip: of the NVIDIA record's
    // locations, those at 0 and 1 are expected back.
    c.count = 2;
    c.non_gpu = true;
    c.peak_flops = 5.5e12 + seed;
    c.have_opencl = true;
    c.available_ram = 2147483648.0 + seed;
    c.req_secs = 10.5;
    c.req_instances = 1.25;
    c.estimated_delay = 3.5;
    // Fills the whole arrays and not just the first two elements, so that data past count is there
    // to be lost. The three location numbers differ, as in 1, 2, 3 for i = 0, which shows swapped
    // fields.
    for (int i = 0; i < MAX_COPROC_INSTANCES; ++i) {
        c.device_nums[i] = i + seed;
        c.pci_locations[i].bus_id = i + 1;
        c.pci_locations[i].device_id = i + 2;
        c.pci_locations[i].domain_id = i + 3;
    }
    fill_opencl(c.opencl_props, seed);
}

inline void fill_coprocs(COPROCS& cp) {
    cp.clear();
    CUDA_COPROC& cuda = cp.cuda;
    fill_common(cuda, 1);
    cuda.have_cuda = true;
    cuda.cudaVersion = 11040;
    cuda.drvVersion = 47003;
    set_text(cuda.name, "GeForce GTX <1080> & Ti");
    cuda.totalGlobalMem = 8589934592.0;
    cuda.sharedMemPerBlock = 49152;
    cuda.regsPerBlock = 65536;
    cuda.warpSize = 32;
    cuda.memPitch = 2147483647;
    cuda.maxThreadsPerBlock = 1024;
    // The three dimensions differ, here and in maxGridSize, so that a mixed-up order is seen.
    cuda.maxThreadsDim[0] = 1024;
    cuda.maxThreadsDim[1] = 1023;
    cuda.maxThreadsDim[2] = 64;
    cuda.maxGridSize[0] = 2147483647;
    cuda.maxGridSize[1] = 65535;
    cuda.maxGridSize[2] = 65534;
    cuda.clockRate = 1733000;
    cuda.totalConstMem = 65536;
    cuda.major = 6;
    cuda.minor = 1;
    cuda.textureAlignment = 512;
    cuda.deviceOverlap = 1;
    cuda.multiProcessorCount = 20;

    ATI_COPROC& ati = cp.ati;
    fill_common(ati, 2);
    ati.have_cal = true;
    set_text(ati.name, "Radeon \"R9\" 290 & more");
    set_text(ati.CALVersion, "1.4.1848");
    ati.version_number = 10041848;
    ati.atirt_detected = true;
    ati.amdrt_detected = true;
    ati.target = 20;
    ati.localRAM = 4096;
    ati.uncachedRemoteRAM = 2048;
    ati.cachedRemoteRAM = 1024;
    ati.engineClock = 947;
    ati.memoryClock = 1250;
    ati.wavefrontSize = 64;
    ati.numberOfSIMD = 40;
    ati.doublePrecision = true;
    ati.pitch_alignment = 256;
    ati.surface_alignment = 4096;
    // The three sizes differ by one each, enough to tell them apart if the reader stores one in
    // the place of another.
    ati.maxResource1DWidth = 16384;
    ati.maxResource2DWidth = 16383;
    ati.maxResource2DHeight = 16382;

    INTEL_GPU_COPROC& intel = cp.intel_gpu;
    fill_common(intel, 3);
    set_text(intel.name, "Intel(R) HD Graphics <630>");
    set_text(intel.version, "OpenCL 2.1 NEO");

    COPROC_RECORD asic;
    fill_common(asic, 4);
    set_text(asic.type, "miner_asic");
    // Has to follow fill_common, which sets the flag to true.
    asic.have_opencl = false;

    // Apart from its type, this record keeps what construction gives it. It takes entry 0, which
    // apply_round_trip_differences leaves as it is.
    COPROC_RECORD processor;
    strcpy(processor.type, "CPU");
    // The order of these calls fixes the indexes that apply_round_trip_differences relies on: 0
    // CPU, 1 cuda, 2 ati, 3 intel, 4 asic. The vendor records must be complete before they are
    // added.
    cp.add(processor);
    cp.add(cuda);
    cp.add(ati);
    cp.add(intel);
    cp.add(asic);
}

inline void fill_host(HOST_INFO& h) {
    h.timezone = -18000;
    set_text(h.domain_name, "host-7.example.org");
    set_text(h.ip_addr, "192.0.2.7");
    set_text(h.host_cpid, text_of(63, "0123456789abcdef"));
    h.p_ncpus = 8;
    set_text(h.p_vendor, "GenuineIntel");
    set_text(h.p_model, text_of(255, "Intel(R) Core(TM) i7 <8700> & "));
    // The pattern is 20 bytes long, so 1023 bytes are 51 copies followed by "fpu". The cut
    // therefore does not split the two-byte character. Keep that in mind when changing the length
    // or the pattern.
    set_text(h.p_features, text_of(1023, "fpu vmx sse2 \xc3\xa9&<x> "));
    h.p_fpops = 4.25e9;
    h.p_iops = 1.5e10;
    h.p_membw = 1e9;
    h.p_calculated = 1700000000.5;
    h.p_vm_extensions_disabled = true;
    h.m_nbytes = 17179869184.0;
    h.m_cache = 12582912;
    h.m_swap = 2147483648.0;
    h.d_total = 500107862016.0;
    h.d_free = 250053931008.0;
    set_text(h.os_name, "Linux Debian & friends");
    set_text(h.os_version, "Debian GNU/Linux 12 <bookworm> [6.1.0]");
    set_text(h.product_name, "ThinkStation P3");
    set_text(h.mac_address, "00:11:22:33:44:55");
    set_text(h.virtualbox_version, "7.0.14_Debian r161095");
    fill_coprocs(h.coprocs);
    // Must equal the number of elements the loop fills, since apply_round_trip_differences uses it
    // as the bound when it clears the fields that are not written.
    h.num_opencl_cpu_platforms = 2;
    for (int i = 0; i < 2; ++i) {
        set_text(h.opencl_cpu_props[i].platform_vendor, "Platform <" + std::to_string(i) + "> & sons");
        fill_opencl(h.opencl_cpu_props[i].opencl_prop, 5 + i);
    }
}

inline void fill_proxy(PROXY_INFO& p) {
    p.configured = true;
    p.use_http_proxy = true;
    p.use_http_auth = true;
    set_text(p.http_server_name, "proxy.example.org");
    p.http_server_port = 3128;
    set_text(p.http_user_name, "proxy user & <co>");
    set_text(p.http_user_passwd, "Http-Secret-Passwd-77&<q>");
    p.use_socks_proxy = true;
    set_text(p.socks_server_name, "socks.example.org");
    p.socks_server_port = 1080;
    set_text(p.socks5_user_name, "socks\tuser");
    set_text(p.socks5_user_passwd, "Socks-Secret-Passwd-88");
    set_text(p.no_proxy, "localhost,127.0.0.1,.example.org");
    // The three autodetect values are set although the reader does not take them in. The expected
    // record has them cleared.
    p.autodetect_protocol = 1;
    set_text(p.autodetect_server_name, "wpad.example.org");
    p.autodetect_port = 8080;
}

inline void fill_prefs(GLOBAL_PREFS& g) {
    // Has to lie in the past, because the parser replaces a later time with the current one.
    g.mod_time = 1700000000.25;
    g.battery_charge_min_pct = 80.5;
    g.battery_max_temperature = 45;
    g.confirm_before_connecting = true;
    g.cpu_scheduling_period_minutes = 90;
    g.run_hours.start_hour = 8.5;
    g.run_hours.end_hour = 17.75;
    g.cpu_usage_limit = 75.5;
    g.daily_xfer_limit_mb = 2048;
    g.daily_xfer_period_days = 7;
    g.disk_interval = 120;
    g.disk_max_used_gb = 50;
    g.disk_max_used_pct = 75;
    g.disk_min_free_gb = 1.5;
    g.dont_verify_images = true;
    g.hangup_if_dialed = true;
    g.idle_time_to_run = 5;
    g.leave_apps_in_memory = true;
    g.max_bytes_sec_down = 1048576;
    g.max_bytes_sec_up = 524288;
    g.max_cpus = 6;
    g.max_ncpus_pct = 87.5;
    g.network_hours.start_hour = 1.25;
    g.network_hours.end_hour = 6.5;
    // A parse that meets no such element leaves this flag true, so false can only come back if the
    // element was written and read.
    g.network_wifi_only = false;
    // The file holds this fraction as a percentage, 37 in this case, so the round trip includes a
    // multiplication and a division by 100.
    g.ram_max_used_busy_fraction = 0.37;
    g.ram_max_used_idle_fraction = 0.85;
    g.run_gpu_if_user_active = true;
    g.run_if_user_active = false;
    g.run_on_batteries = true;
    g.suspend_cpu_usage = 30;
    g.suspend_if_no_recent_input = 15;
    g.vm_max_used_fraction = 0.6;
    g.work_buf_additional_days = 1.5;
    g.work_buf_min_days = 0.25;
    set_text(g.source_project, "https://project.example.org/?a=1&b=<2>");
    set_text(g.source_scheduler, "https://project.example.org/cgi");
    g.host_specific = true;
    g.override_file_present = true;
    // Day 1 gets a run window alone, day 6 a network window alone and day 3 both, which covers the
    // ways the two can share one day_prefs element. Day hours are written with two decimals, so
    // quarter and half hours come back exactly.
    g.run_hours.days[1] = DAY_WINDOW();
    g.run_hours.days[1].active = true;
    g.run_hours.days[1].start_hour = 9.25;
    g.run_hours.days[1].end_hour = 18;
    g.run_hours.days[3].active = true;
    g.run_hours.days[3].start_hour = 0;
    g.run_hours.days[3].end_hour = 23.5;
    g.network_hours.days[3].active = true;
    g.network_hours.days[3].start_hour = 2;
    g.network_hours.days[3].end_hour = 4.75;
    g.network_hours.days[6].active = true;
    g.network_hours.days[6].start_hour = 22;
    g.network_hours.days[6].end_hour = 23;
}

// The project preferences as the reader keeps them: the whole element, a
// line break after its start tag (the rest of the start tag's line).
inline const char* PROJECT_PREFERENCES =
    "<project_preferences>\n"
    "\n"
    "<color_scheme>Tahiti &amp; Sunset</color_scheme>\n"
    "<max_frames_sec>100</max_frames_sec>\n"
    "    <nested><deep a=\"1\">x &lt; y</deep></nested>\n"
    "</project_preferences>\n";

inline void fill_record(APP_INIT_DATA& a) {
    a.major_version = 7;
    a.minor_version = 24;
    a.release = 3;
    a.app_version = 612;
    set_text(a.app_name, text_of(255, "vbox <app> & more "));
    set_text(a.symstore, "https://symbols.example.org/store?x=1&y=2");
    set_text(a.acct_mgr_url, "https://am.example.org/");
    // The record owns this string on the heap. It must be null or come from malloc or strdup when
    // fill_record is called, and the constant has to be duplicated so that it can be freed later.
    free(a.project_preferences);
    a.project_preferences = strdup(PROJECT_PREFERENCES);
    a.userid = 4711;
    a.teamid = 42;
    a.hostid = 1234567;
    set_text(a.user_name, "O'Brien & Sons <team> \xc3\xa9");
    set_text(a.team_name, "Team \"Quotes\" & <Angles>");
    set_text(a.project_dir, "/var/lib/zarvo/projects/project.example.org_R&D \xc3\xa9");
    set_text(a.zarvo_dir, "/var/lib/zarvo");
    set_text(a.wu_name, "wu_<1>&2");
    set_text(a.result_name, "wu_<1>&2_0");
    set_text(a.authenticator, "Acct-Key-Secret-0123456789abcdef");
    a.slot = 5;
    a.client_pid = 31337;
    a.user_total_credit = 123456.75;
    a.user_expavg_credit = 321.5;
    a.host_total_credit = 65432.125;
    a.host_expavg_credit = 12.25;
    // Given with six decimals, since a full third would not come back equal from a text that holds
    // six.
    a.resource_share_fraction = 0.333333;
    fill_host(a.host_info);
    fill_proxy(a.proxy_info);
    fill_prefs(a.global_prefs);
    a.starting_elapsed_time = 3600.5;
    a.using_sandbox = true;
    a.vm_extensions_disabled = true;
    a.rsc_fpops_est = 1e13;
    a.rsc_fpops_bound = 1e15;
    a.rsc_memory_bound = 2147483648.0;
    a.rsc_disk_bound = 10737418240.0;
    a.computation_deadline = 1700600000.5;
    a.fraction_done_start = 0.25;
    a.fraction_done_end = 0.75;
    set_text(a.gpu_type, text_of(63, "NVIDIA&"));
    a.gpu_device_num = 1;
    a.gpu_opencl_dev_index = 2;
    a.gpu_usage = 0.5;
    a.ncpus = 4;
    a.vbox_window = true;
    a.checkpoint_period = 600;
    a.shm_key = 1862270976;
    a.wu_cpu_time = 1234.5;
}

// What the file format does not carry, or carries one way only.
inline void clear_opencl_unwritten(OPENCL_DEVICE_PROPS& p) {
    // Resets what fill_opencl sets in its last five lines. The peak_flops here belongs to the
    // OpenCL properties; the field of the same name in COPROC_RECORD is expected back.
    p.device_num = 0;
    p.peak_flops = 0;
    p.opencl_available_ram = 0;
    p.opencl_device_index = 0;
    p.warn_bad_cuda = false;
}

inline void apply_round_trip_differences(APP_INIT_DATA& e) {
    GLOBAL_PREFS& g = e.global_prefs;
    g.source_scheduler[0] = 0;        // not written
    g.host_specific = false;          // not written
    g.override_file_present = false;  // written, never read

    HOST_INFO& h = e.host_info;
    h.product_name[0] = 0;  // written, not read
    h.mac_address[0] = 0;

    COPROCS& cp = h.coprocs;
    // The vendor records are written without scheduling details; the
    // elements they share with the generic record come back cleared.
    for (COPROC_RECORD* c : {static_cast<COPROC_RECORD*>(&cp.cuda), static_cast<COPROC_RECORD*>(&cp.ati),
                             static_cast<COPROC_RECORD*>(&cp.intel_gpu)}) {
        c->non_gpu = false;
        c->req_secs = 0;
        c->req_instances = 0;
        c->estimated_delay = -1;
        for (int i = 0; i < MAX_COPROC_INSTANCES; ++i) c->device_nums[i] = 0;
        clear_opencl_unwritten(c->opencl_props);
    }
    cp.ati.have_cuda = false;
    cp.intel_gpu.have_cuda = false;
    cp.cuda.have_cal = false;
    cp.intel_gpu.have_cal = false;
    // pci_info is written for the first count devices, by the NVIDIA record only.
    for (int i = cp.cuda.count; i < MAX_COPROC_INSTANCES; ++i) cp.cuda.pci_locations[i].clear();
    for (int i = 0; i < MAX_COPROC_INSTANCES; ++i) {
        cp.ati.pci_locations[i].clear();
        cp.intel_gpu.pci_locations[i].clear();
    }
    // The generic record carries its type and count.
    COPROC_RECORD generic;
    strcpy(generic.type, cp.entries[4].type);
    generic.count = cp.entries[4].count;
    cp.entries[1] = cp.cuda;
    cp.entries[2] = cp.ati;
    cp.entries[3] = cp.intel_gpu;
    cp.entries[4] = generic;
    for (int i = 0; i < h.num_opencl_cpu_platforms; ++i)
        clear_opencl_unwritten(h.opencl_cpu_props[i].opencl_prop);

    PROXY_INFO& p = e.proxy_info;
    p.autodetect_protocol = 0;  // written, not read
    p.autodetect_server_name[0] = 0;
    p.autodetect_port = 0;
}
