// The host's coprocessors (GPUs and similar devices) as the client lists
// them inside host_info, with the OpenCL properties of each device and of
// the OpenCL CPU platforms.  Carried so that init_data.xml reads and writes
// completely; no value here steers the VM.
#pragma once
#include <cstdint>

#include "xml/xml_reader.h"

constexpr int MAX_COPROC_ENTRIES = 8;
constexpr int MAX_COPROC_INSTANCES = 64;  // device numbers and PCI locations per record
constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

// Coprocessor kinds; the processor itself is entry 0 of every COPROCS.
enum {
    PROC_TYPE_CPU = 0,
    PROC_TYPE_NVIDIA_GPU = 1,
    PROC_TYPE_AMD_GPU = 2,
    PROC_TYPE_INTEL_GPU = 3,
    PROC_TYPE_MINER_ASIC = 4,
    NPROC_TYPES = 5,
};
// "CPU", "NVIDIA", "ATI", "intel_gpu", "miner_asic"; "unknown" otherwise.
const char* proc_type_name(int type);

// Where a device sits on the PCI bus (element pci_info).
struct PCI_LOCATION {
    int bus_id;
    int device_id;
    int domain_id;

    PCI_LOCATION() { clear(); }
    void clear();
    // Start tag pci_info already read; reads up to "/pci_info". 0 or -112.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out) const;
};

// What OpenCL reports about one device (elements coproc_opencl and
// opencl_cpu_info).
struct OPENCL_DEVICE_PROPS {
    char name[256];
    char vendor[256];
    uint32_t vendor_id;
    int available;  // written as 0 or 1
    uint64_t half_fp_config;
    uint64_t single_fp_config;
    uint64_t double_fp_config;
    int endian_little;  // written as 0 or 1
    uint64_t execution_capabilities;
    char extensions[1024];
    uint64_t global_mem_size;
    uint64_t local_mem_size;
    uint32_t max_clock_frequency;  // MHz
    uint32_t max_compute_units;
    char opencl_platform_version[64];
    char opencl_device_version[64];
    int device_version_number;  // derived: "OpenCL 1.2" gives 102
    int driver_revision;        // derived: "(1268.1)" gives 126810
    char opencl_driver_version[32];
    int device_num;
    double peak_flops;
    double opencl_available_ram;
    int opencl_device_index;
    bool warn_bad_cuda;

    OPENCL_DEVICE_PROPS() { clear(); }
    void clear();
    // Start tag already read; reads up to end_tag ("/coproc_opencl" or
    // "/opencl_cpu_info").  0 or -112.
    int parse(XML_READER& xp, const char* end_tag);
    // Sets device_version_number and driver_revision from
    // opencl_device_version.
    void compute_version_numbers();
    // element is "coproc_opencl" or "opencl_cpu_info".
    int write(TEXT_STREAM& out, const char* element) const;
};

// An OpenCL CPU platform (element opencl_cpu_prop).
struct OPENCL_CPU_PROPS {
    char platform_vendor[256];
    OPENCL_DEVICE_PROPS opencl_prop;  // element opencl_cpu_info

    OPENCL_CPU_PROPS() { clear(); }
    void clear();
    // Start tag already read; 0, -112 (also without platform_vendor) or the
    // error of the nested OpenCL parse.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out) const;
};

// The part common to every coprocessor; also the generic element coproc.
struct COPROC_RECORD {
    char type[256];
    int count;
    bool non_gpu;
    double peak_flops;
    bool have_cuda;
    bool have_cal;
    bool have_opencl;
    double available_ram;
    double req_secs;
    double req_instances;
    double estimated_delay;
    int device_nums[MAX_COPROC_INSTANCES];
    PCI_LOCATION pci_locations[MAX_COPROC_INSTANCES];
    OPENCL_DEVICE_PROPS opencl_props;  // element coproc_opencl

    COPROC_RECORD() { clear(); }
    void clear();
    // Generic coproc element, start tag read; 0, or -112 when it ends
    // without a type or the input ends.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out, bool with_scheduling) const;

    // Shared by the vendor records: the scheduling lines, the common elements.
    void write_scheduling(TEXT_STREAM& out, bool with_scheduling) const;
    // Offers the current tag to the readers of the common elements.
    bool parse_common_element(XML_READER& xp);
};

struct CUDA_COPROC : COPROC_RECORD {
    int cudaVersion;
    int drvVersion;
    char name[256];
    double totalGlobalMem;
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    double totalConstMem;
    int major;  // compute capability
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;

    CUDA_COPROC() { clear(); }
    void clear();
    // Start tag coproc_cuda read; 0, -112 or the nested OpenCL error.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out, bool with_scheduling) const;
    // Fills peak_flops from the clock, the multiprocessors and the compute
    // capability, or from OpenCL when the clock is unknown.
    void estimate_peak_flops();
};

struct ATI_COPROC : COPROC_RECORD {
    char name[256];
    char CALVersion[50];
    int version_number;  // derived from CALVersion x.y.z
    bool atirt_detected;
    bool amdrt_detected;
    int target;
    int localRAM;  // MB
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    unsigned int engineClock;  // MHz
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    bool doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;

    ATI_COPROC() { clear(); }
    void clear();
    // Start tag coproc_ati read; 0, -112 or the nested OpenCL error.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out, bool with_scheduling) const;
    void compute_version_number();
    void estimate_peak_flops();
};

struct INTEL_GPU_COPROC : COPROC_RECORD {
    char name[256];
    char version[50];

    INTEL_GPU_COPROC() { clear(); }
    void clear();
    // Start tag coproc_intel_gpu read; 0, -112 or the nested OpenCL error.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out, bool with_scheduling) const;
    void estimate_peak_flops();
};

// Entry 0 stands for the processor itself (type "CPU"); each parsed vendor
// record or coproc element adds its common part to entries, while the full
// vendor records are held once each.
struct COPROCS {
    int entry_count;
    COPROC_RECORD entries[MAX_COPROC_ENTRIES];
    CUDA_COPROC cuda;
    ATI_COPROC ati;
    INTEL_GPU_COPROC intel_gpu;

    // Empty: no entries at all (HOST_INFO adds the processor entry).
    COPROCS() { clear(); }
    // No entries; all records cleared.
    void clear();
    // Appends a copy of c; false (nothing added) when the list is full.
    bool add(const COPROC_RECORD& c);
    // Start tag coprocs read; rebuilds the list from the processor entry.
    // 0 or -112.
    int parse(XML_READER& xp);
    int write(TEXT_STREAM& out, bool with_scheduling) const;
};
