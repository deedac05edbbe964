// The computer as the client describes it (element host_info of
// init_data.xml): time zone, network identity, processor, memory, disk,
// operating system and coprocessors.  The VM creation looks for "vmx",
// "svm" and "hypervisor" in p_features.
#pragma once
#include "xml/coprocs.h"
#include "xml/xml_reader.h"

struct HOST_INFO {
    int timezone;  // seconds east of UTC
    char domain_name[256];
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];  // lower case after parse
    double p_fpops;         // never negative after parse
    double p_iops;
    double p_membw;
    double p_calculated;
    bool p_vm_extensions_disabled;
    double m_nbytes;
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];  // written, not parsed
    char mac_address[256];   // written, not parsed
    char virtualbox_version[256];
    COPROCS coprocs;
    int num_opencl_cpu_platforms;  // 0 to MAX_OPENCL_CPU_PLATFORMS
    OPENCL_CPU_PROPS opencl_cpu_props[MAX_OPENCL_CPU_PLATFORMS];

    // coprocs holds the processor entry only; then clear.
    HOST_INFO();
    // Every field but coprocs and the OpenCL CPU records to its empty value.
    void clear();
    // Start tag host_info already read; reads up to "/host_info".
    // 0 or -112 (input ended).  With benchmarks_only only the benchmark
    // results, p_vm_extensions_disabled and host_cpid are taken.
    int parse(XML_READER& xp, bool benchmarks_only = false);
    int write(TEXT_STREAM& out, bool include_net_info, bool include_coprocs) const;
};
