// Coprocessor records: the list, the vendor estimates and version numbers.
#include <gtest/gtest.h>

#include <string>

#include "records_test_support.h"
#include "xml/coprocs.h"

namespace {

struct PARSED_COPROCS {
    COPROCS coprocs;
    int result;
    std::string errors;
    explicit PARSED_COPROCS(const std::string& body) {
        test_support::StderrCapture capture;
        ELEMENT_DOC doc("<coprocs>\n" + body + "</coprocs>\n");
        result = coprocs.parse(doc.reader);
        errors = capture.text();
    }
};

std::string cuda_element(const std::string& body) { return "<coproc_cuda>\n" + body + "</coproc_cuda>\n"; }

TEST(RecordsCoprocs, VendorRecordsJoinTheProcessorEntry) {
    PARSED_COPROCS one(cuda_element("<count>1</count>\n<name>GTX</name>\n"));
    ASSERT_EQ(0, one.result);
    ASSERT_EQ(2, one.coprocs.entry_count);
    EXPECT_STREQ("CPU", one.coprocs.entries[0].type);
    EXPECT_STREQ("NVIDIA", one.coprocs.entries[1].type);
    EXPECT_EQ(1, one.coprocs.entries[1].count);
    EXPECT_STREQ("GTX", one.coprocs.cuda.name);
    EXPECT_EQ(-1.0, one.coprocs.entries[1].estimated_delay);

    PARSED_COPROCS all(
        "<coproc_ati><count>1</count></coproc_ati>\n"
        "<coproc_intel_gpu><count>1</count></coproc_intel_gpu>\n"
        "<coproc>\n<type>miner_asic</type>\n<count>3</count>\n<device_nums>4 5 x 6</device_nums>\n"
        "<non_gpu>1</non_gpu>\n<peak_flops>1e12</peak_flops>\n</coproc>\n"
        "<something_else><count>9</count></something_else>\n");
    ASSERT_EQ(0, all.result);
    ASSERT_EQ(4, all.coprocs.entry_count);
    EXPECT_STREQ("ATI", all.coprocs.entries[1].type);
    EXPECT_STREQ("intel_gpu", all.coprocs.entries[2].type);
    const COPROC_RECORD& asic = all.coprocs.entries[3];
    EXPECT_STREQ("miner_asic", asic.type);
    EXPECT_EQ(3, asic.count);
    EXPECT_EQ(4, asic.device_nums[0]);
    EXPECT_EQ(5, asic.device_nums[1]);
    EXPECT_EQ(0, asic.device_nums[2]);
    EXPECT_TRUE(asic.non_gpu);
    EXPECT_EQ(1e12, asic.peak_flops);

    std::string nine;
    for (int i = 0; i < 9; ++i) nine += cuda_element("<count>" + std::to_string(i + 1) + "</count>\n");
    PARSED_COPROCS full(nine + "<coproc_ati><count>1</count></coproc_ati>\n");
    ASSERT_EQ(0, full.result);
    EXPECT_EQ(8, full.coprocs.entry_count);
    EXPECT_EQ(7, full.coprocs.entries[7].count);
    // Records beyond the list are still read.
    EXPECT_EQ(9, full.coprocs.cuda.count);
    EXPECT_EQ(1, full.coprocs.ati.count);
}

TEST(RecordsCoprocs, RecordsThatFailAddNothing) {
    PARSED_COPROCS untyped("<coproc>\n<count>2</count>\n</coproc>\n<coproc_intel_gpu></coproc_intel_gpu>\n");
    // A generic record without a type is refused and reported, but that does not fail the list:
    // parsing goes on, and the empty Intel element after it is accepted.
    ASSERT_EQ(0, untyped.result);
    EXPECT_TRUE(is_stamped(untyped.errors, "failed to parse <coproc>: -112\n")) << untyped.errors;
    ASSERT_EQ(2, untyped.coprocs.entry_count);
    EXPECT_STREQ("intel_gpu", untyped.coprocs.entries[1].type);

    COPROCS cut;
    ELEMENT_DOC doc("<coprocs>\n<coproc_cuda>\n<count>2</count>\n");
    // Here the input ends inside the vendor record, so the list fails as a whole. Only the
    // processor entry is left, and the count of 2 already read does not remain in cuda.
    EXPECT_EQ(-112, cut.parse(doc.reader));
    EXPECT_EQ(1, cut.entry_count);
    EXPECT_EQ(0, cut.cuda.count);
}

TEST(RecordsCoprocs, CudaPeakFlopsEstimates) {
    struct CASE {
        const char* body;
        double expected;
    };
    const CASE cases[] = {
        {"<clockRate>1500000</clockRate><multiProcessorCount>10</multiProcessorCount><major>3</"
         "major><minor>5</minor>",
         2.0 * 192 * 1500000 * 1000 * 10},
        {"<clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount><major>1</major>",
         3.0 * 8 * 1000 * 1000 * 2},
        {"<clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount><major>2</major><minor>0</"
         "minor>",
         2.0 * 32 * 1000 * 1000 * 2},
        {"<clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount><major>2</major><minor>1</"
         "minor>",
         2.0 * 48 * 1000 * 1000 * 2},
        {"<clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount><major>7</major>",
         2.0 * 128 * 1000 * 1000 * 2},
        {"<clockRate>1000</clockRate><multiProcessorCount>0</multiProcessorCount><major>7</major>", 5e10},
        {"<coproc_opencl><max_compute_units>3000000</max_compute_units>"
         "<max_clock_frequency>2000</max_clock_frequency></coproc_opencl>",
         16.0 * 3000000.0 * 2000 * 1e6},
        {"", 5e10},
        {"<peak_flops>123</peak_flops><clockRate>1000</clockRate>", 123},
    };
    for (const CASE& c : cases) {
        PARSED_COPROCS p(cuda_element(c.body));
        ASSERT_EQ(0, p.result) << c.body;
        EXPECT_DOUBLE_EQ(c.expected, p.coprocs.cuda.peak_flops) << c.body;
        EXPECT_DOUBLE_EQ(c.expected, p.coprocs.entries[1].peak_flops) << c.body;
    }
    PARSED_COPROCS ram(cuda_element("<totalGlobalMem>4e9</totalGlobalMem>"));
    EXPECT_EQ(4e9, ram.coprocs.cuda.available_ram);
}

TEST(RecordsCoprocs, CudaTriplesAndPciLocations) {
    std::string pci;
    for (int i = 0; i < 66; ++i) {
        pci += "<pci_info><bus_id>" + std::to_string(i) +
               "</bus_id><device_id>2</device_id>"
               "<domain_id>3</domain_id></pci_info>\n";
    }
    PARSED_COPROCS p(
        cuda_element("<maxThreadsDim>1024 512 64</maxThreadsDim>\n<maxGridSize>7</maxGridSize>\n" + pci));
    ASSERT_EQ(0, p.result);
    const CUDA_COPROC& cuda = p.coprocs.cuda;
    EXPECT_EQ(1024, cuda.maxThreadsDim[0]);
    EXPECT_EQ(512, cuda.maxThreadsDim[1]);
    EXPECT_EQ(64, cuda.maxThreadsDim[2]);
    EXPECT_EQ(7, cuda.maxGridSize[0]);
    EXPECT_EQ(0, cuda.maxGridSize[1]);
    EXPECT_EQ(0, cuda.pci_locations[0].bus_id);
    EXPECT_EQ(63, cuda.pci_locations[63].bus_id);
    EXPECT_EQ(3, cuda.pci_locations[63].domain_id);
}

TEST(RecordsCoprocs, AtiVersionNumberAndEstimates) {
    struct CASE {
        const char* body;
        int version_number;
        double peak_flops;
        double available_ram;
    };
    const CASE cases[] = {
        {"<CALVersion>1.4.1848</CALVersion><numberOfSIMD>20</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
         "<engineClock>850</engineClock><localRAM>1024</localRAM>",
         10041848, 20.0 * 64 * 5 * 850 * 1e6, 1024.0 * 1048576},
        {"<CALVersion>2.0</CALVersion><coproc_opencl><max_compute_units>10</max_compute_units>"
         "<max_clock_frequency>900</max_clock_frequency></coproc_opencl>",
         0, 80.0 * 10 * 900 * 1e6, 0},
        {"<CALVersion>x</CALVersion>", 0, 5e10, 0},
        {"<peak_flops>9</peak_flops><available_ram>8</available_ram><localRAM>1</localRAM>", 0, 9, 8},
    };
    for (const CASE& c : cases) {
        PARSED_COPROCS p(std::string("<coproc_ati>") + c.body + "</coproc_ati>\n");
        ASSERT_EQ(0, p.result) << c.body;
        EXPECT_EQ(c.version_number, p.coprocs.ati.version_number) << c.body;
        EXPECT_DOUBLE_EQ(c.peak_flops, p.coprocs.ati.peak_flops) << c.body;
        EXPECT_DOUBLE_EQ(c.available_ram, p.coprocs.ati.available_ram) << c.body;
    }
    PARSED_COPROCS flags(
        "<coproc_ati><doublePrecision>2</doublePrecision><atirt_detected/>"
        "<engineClock>4000</engineClock><have_cal/></coproc_ati>\n");
    EXPECT_TRUE(flags.coprocs.ati.doublePrecision);
    EXPECT_TRUE(flags.coprocs.ati.atirt_detected);
    EXPECT_FALSE(flags.coprocs.ati.amdrt_detected);
    EXPECT_TRUE(flags.coprocs.ati.have_cal);
    EXPECT_EQ(4000u, flags.coprocs.ati.engineClock);
}

TEST(RecordsCoprocs, IntelEstimates) {
    PARSED_COPROCS opencl(
        "<coproc_intel_gpu><coproc_opencl><max_compute_units>24</max_compute_units>"
        "<max_clock_frequency>1150</max_clock_frequency><global_mem_size>3000000000</global_mem_size>"
        "</coproc_opencl></coproc_intel_gpu>\n");
    EXPECT_DOUBLE_EQ(8.0 * 24 * 1150 * 1e6, opencl.coprocs.intel_gpu.peak_flops);
    EXPECT_EQ(3e9, opencl.coprocs.intel_gpu.available_ram);
    PARSED_COPROCS bare("<coproc_intel_gpu><version>1.2</version></coproc_intel_gpu>\n");
    EXPECT_EQ(4.5e10, bare.coprocs.intel_gpu.peak_flops);
    EXPECT_STREQ("1.2", bare.coprocs.intel_gpu.version);
}

TEST(RecordsCoprocs, OpenclVersionNumbers) {
    struct CASE {
        const char* device_version;
        int version_number;
        int revision;
    };
    // The version is major * 100 + minor, so 1.2 gives 102. The revision is the number in brackets
    // times 100, rounded: 1268.1 gives 126810, and 1.006 gives 100.6 and then 101. Text that does
    // not begin with "OpenCL" has version 0 but can still have a revision, while a bracket at the
    // very start yields neither.
    const CASE cases[] = {
        {"OpenCL 1.2 AMD-APP (1268.1)", 102, 126810},
        {"OpenCL 3.0 CUDA", 300, 0},
        {"(12.5) OpenCL 2.0", 0, 0},
        {"OpenCL 2.0 (x)", 200, 0},
        {"Vendor 1.1 (1.006)", 0, 101},
        {"", 0, 0},
    };
    for (const CASE& c : cases) {
        OPENCL_DEVICE_PROPS p;
        ELEMENT_DOC doc(std::string("<coproc_opencl><opencl_device_version>") + c.device_version +
                        "</opencl_device_version><vendor_id>0x10DE</vendor_id><available>1</available>"
                        "<global_mem_size>8589934592</global_mem_size><warn_bad_cuda/></coproc_opencl>");
        ASSERT_EQ(0, p.parse(doc.reader, "/coproc_opencl")) << c.device_version;
        EXPECT_EQ(c.version_number, p.device_version_number) << c.device_version;
        EXPECT_EQ(c.revision, p.driver_revision) << c.device_version;
        EXPECT_EQ(0x10DEu, p.vendor_id);
        // 8589934592 is 2 to the power 33, so the size has to be read as a 64-bit number.
        EXPECT_EQ(8589934592ULL, p.global_mem_size);
        EXPECT_TRUE(p.warn_bad_cuda);
    }
}

TEST(RecordsCoprocs, WriteSkipsTheProcessorAndPicksRecordsByType) {
    COPROCS c;
    COPROC_RECORD cpu;
    strcpy(cpu.type, "CPU");
    c.add(cpu);
    c.cuda.count = 2;
    c.cuda.pci_locations[1].bus_id = 7;
    c.cuda.pci_locations[2].bus_id = 8;
    c.cuda.have_opencl = true;
    strcpy(c.cuda.opencl_props.name, "dev");
    c.cuda.maxThreadsDim[1] = 5;
    COPROC_RECORD legacy;
    strcpy(legacy.type, "CUDA");
    c.add(legacy);
    COPROC_RECORD asic;
    strcpy(asic.type, "miner_asic");
    asic.count = 1;
    asic.req_secs = 2;
    c.add(asic);
    c.ati.atirt_detected = true;
    c.add(c.ati);
    std::string text = written_text([&](TEXT_STREAM& out) { c.write(out, false); });
    EXPECT_EQ(0u, text.find("    <coprocs>\n<coproc_cuda>\n   <count>2</count>\n"));
    EXPECT_EQ(std::string::npos, text.find("<type>CPU</type>"));
    EXPECT_NE(std::string::npos, text.find("   <maxThreadsDim>0 5 0</maxThreadsDim>\n"));
    EXPECT_NE(std::string::npos, text.find("   <coproc_opencl>\n      <name>dev</name>\n"));
    EXPECT_NE(std::string::npos, text.find("<pci_info>\n   <bus_id>7</bus_id>\n   <device_id>0</device_id>\n"
                                           "   <domain_id>0</domain_id>\n</pci_info>\n</coproc_cuda>\n"));
    EXPECT_EQ(std::string::npos, text.find("<bus_id>8</bus_id>"));
    EXPECT_NE(std::string::npos,
              text.find("<coproc>\n   <type>miner_asic</type>\n   <count>1</count>\n</coproc>\n"));
    EXPECT_NE(std::string::npos, text.find("    <atirt_detected/>\n</coproc_ati>\n    </coprocs>\n"));
    EXPECT_EQ(std::string::npos, text.find("req_secs"));

    std::string scheduled = written_text([&](TEXT_STREAM& out) { c.write(out, true); });
    EXPECT_NE(std::string::npos, scheduled.find("<coproc>\n   <type>miner_asic</type>\n   <count>1</count>\n"
                                                "   <req_secs>2.000000</req_secs>\n"));
    EXPECT_EQ(std::string::npos, scheduled.find("pci_info"));
}

}  // namespace
