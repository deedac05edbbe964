// Host description and proxy settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records_test_support.h"
#include "xml/host_info.h"
#include "xml/proxy_info.h"

namespace {

// A fresh record already counts one coprocessor entry, the one of type CPU. The other tests build
// on this: an entry_count of 1 means that no further coprocessor was added.
TEST(RecordsHost, ConstructionHoldsTheProcessorEntry) {
    HOST_INFO h;
    EXPECT_EQ(1, h.coprocs.entry_count);
    EXPECT_STREQ("CPU", h.coprocs.entries[0].type);
    EXPECT_EQ(0, h.num_opencl_cpu_platforms);
    EXPECT_STREQ("", h.p_features);
}

// Feeds one element with mixed-case features, negative benchmarks, unread fields, stray text and
// an unknown wrapper, and expects success with each handled in its own way.
TEST(RecordsHost, ParseNormalisesFeaturesAndBenchmarks) {
    HOST_INFO h;
    ELEMENT_DOC doc(
        "<host_info>\n"
        "    <p_features>FPU VMX SSE2 \xc3\x89T</p_features>\n"
        "    <p_fpops>-3e9</p_fpops>\n    <p_iops>-1.5</p_iops>\n    <p_membw>2e9</p_membw>\n"
        "    <p_calculated>-7</p_calculated>\n"
        "    <timezone>3600</timezone>\n"
        "    <product_name>ignored</product_name>\n    <mac_address>00:11</mac_address>\n"
        "    stray text\n"
        "    <unknown_wrapper><p_ncpus>6</p_ncpus></unknown_wrapper>\n"
        "    <os_name>Linux &amp; co</os_name>\n"
        "</host_info>\n");
    ASSERT_EQ(0, h.parse(doc.reader));
    // Only ASCII letters are lowered: the final T becomes t, while the two bytes of the accented
    // letter before it pass through unchanged. A lowering that worked on single high bytes could
    // damage UTF-8 text.
    EXPECT_STREQ("fpu vmx sse2 \xc3\x89t", h.p_features);
    EXPECT_NE(nullptr, strstr(h.p_features, "vmx"));
    // Negative benchmark values lose their sign, so -3e9 is read as 3e9 and -1.5 as 1.5. The time
    // in p_calculated is not treated this way and stays -7.
    EXPECT_EQ(3e9, h.p_fpops);
    EXPECT_EQ(1.5, h.p_iops);
    EXPECT_EQ(2e9, h.p_membw);
    EXPECT_EQ(-7.0, h.p_calculated);
    EXPECT_EQ(3600, h.timezone);
    // The parse leaves these two elements alone although the record has fields for them. The MAC
    // address is written by write, so it does not come back in a round trip.
    EXPECT_STREQ("", h.product_name);
    EXPECT_STREQ("", h.mac_address);
    // Elements inside an unknown element are read like the record's own.
    EXPECT_EQ(6, h.p_ncpus);
    EXPECT_STREQ("Linux & co", h.os_name);
}

TEST(RecordsHost, BenchmarksOnlyTakesTheBenchmarks) {
    HOST_INFO h;
    h.timezone = 99;
    ELEMENT_DOC doc(
        "<host_info>\n<timezone>3600</timezone>\n<p_ncpus>4</p_ncpus>\n<p_fpops>5e9</p_fpops>\n"
        "<host_cpid>abc</host_cpid>\n<p_vm_extensions_disabled>1</p_vm_extensions_disabled>\n"
        "<coprocs>\n<coproc_cuda><count>1</count></coproc_cuda>\n</coprocs>\n</host_info>\n");
    ASSERT_EQ(0, h.parse(doc.reader, true));
    EXPECT_EQ(99, h.timezone);
    EXPECT_EQ(0, h.p_ncpus);
    EXPECT_EQ(5e9, h.p_fpops);
    EXPECT_STREQ("abc", h.host_cpid);
    EXPECT_TRUE(h.p_vm_extensions_disabled);
    EXPECT_EQ(1, h.coprocs.entry_count);
}

TEST(RecordsHost, AtMostFourOpenclCpuPlatforms) {
    std::string doc = "<host_info>\n";
    for (int i = 0; i < 5; ++i) {
        doc += "<opencl_cpu_prop>\n<platform_vendor>vendor " + std::to_string(i) +
               "</platform_vendor>\n<opencl_cpu_info>\n<name>cpu</name>\n"
               "<opencl_device_version>OpenCL 2.1 (10.5)</opencl_device_version>\n</opencl_cpu_info>\n"
               "</opencl_cpu_prop>\n";
    }
    // A platform without a vendor is not counted.
    doc += "<opencl_cpu_prop>\n<opencl_cpu_info>\n</opencl_cpu_info>\n</opencl_cpu_prop>\n";
    doc += "<p_ncpus>2</p_ncpus>\n</host_info>\n";
    HOST_INFO h;
    ELEMENT_DOC reader(doc);
    ASSERT_EQ(0, h.parse(reader.reader));
    EXPECT_EQ(4, h.num_opencl_cpu_platforms);
    EXPECT_STREQ("vendor 3", h.opencl_cpu_props[3].platform_vendor);
    EXPECT_EQ(201, h.opencl_cpu_props[3].opencl_prop.device_version_number);
    EXPECT_EQ(1050, h.opencl_cpu_props[3].opencl_prop.driver_revision);
    EXPECT_EQ(2, h.p_ncpus);

    HOST_INFO one;
    ELEMENT_DOC first(
        "<host_info>\n<opencl_cpu_prop>\n</opencl_cpu_prop>\n"
        "<opencl_cpu_prop>\n<platform_vendor>v</platform_vendor>\n</opencl_cpu_prop>\n</host_info>\n");
    ASSERT_EQ(0, one.parse(first.reader));
    EXPECT_EQ(1, one.num_opencl_cpu_platforms);
    EXPECT_STREQ("v", one.opencl_cpu_props[0].platform_vendor);
}

// A missing end tag gives -112, but values read before the end of input stay in the record.
// Callers have to go by the result, since the fields alone can look complete.
TEST(RecordsHost, CutShortElementKeepsWhatWasRead) {
    HOST_INFO h;
    ELEMENT_DOC doc("<host_info>\n<p_ncpus>3</p_ncpus>\n<os_name>Linux</os_name>\n");
    EXPECT_EQ(-112, h.parse(doc.reader));
    EXPECT_EQ(3, h.p_ncpus);
    EXPECT_STREQ("Linux", h.os_name);
}

TEST(RecordsHost, WriteHonoursItsFlags) {
    HOST_INFO h;
    strcpy(h.domain_name, "example.org");
    strcpy(h.ip_addr, "192.0.2.1");
    strcpy(h.mac_address, "00:11");
    h.coprocs.cuda.count = 1;
    strcpy(h.coprocs.cuda.name, "gpu");
    h.coprocs.add(h.coprocs.cuda);
    std::string full = written_text([&](TEXT_STREAM& out) { h.write(out, true, true); });
    EXPECT_EQ(
        0u, full.find("<host_info>\n    <timezone>0</timezone>\n    <domain_name>example.org</domain_name>\n"
                      "    <ip_addr>192.0.2.1</ip_addr>\n    <host_cpid></host_cpid>\n"));
    EXPECT_NE(std::string::npos, full.find("    <mac_address>00:11</mac_address>\n"));
    EXPECT_EQ(std::string::npos, full.find("product_name"));
    EXPECT_NE(std::string::npos, full.find("    <coprocs>\n<coproc_cuda>\n"));
    EXPECT_EQ(full.size() - strlen("</host_info>\n"), full.rfind("</host_info>\n"));

    std::string bare = written_text([&](TEXT_STREAM& out) { h.write(out, false, false); });
    EXPECT_EQ(std::string::npos, bare.find("domain_name"));
    EXPECT_EQ(std::string::npos, bare.find("ip_addr"));
    EXPECT_EQ(std::string::npos, bare.find("coprocs"));
}

// Parses in its constructor and keeps the result code next to the record. The test checks the code
// itself, because gtest's ASSERT macros cannot be used in a constructor.
struct PARSED_PROXY {
    PROXY_INFO proxy;
    int result;
    explicit PARSED_PROXY(const std::string& body) {
        ELEMENT_DOC doc("<proxy_info>\n" + body + "</proxy_info>\n");
        result = proxy.parse(doc.reader);
    }
};

TEST(RecordsProxy, ParseSetsConfiguredFromTheServerNames) {
    PROXY_INFO cleared;
    EXPECT_EQ(80, cleared.http_server_port);
    EXPECT_EQ(80, cleared.socks_server_port);
    EXPECT_EQ(80, cleared.autodetect_port);
    EXPECT_FALSE(cleared.configured);

    PARSED_PROXY http(
        "<http_server_name>proxy</http_server_name>\n<http_server_port>3128</http_server_port>\n");
    ASSERT_EQ(0, http.result);
    EXPECT_TRUE(http.proxy.configured);
    EXPECT_FALSE(http.proxy.use_http_proxy);
    EXPECT_EQ(3128, http.proxy.http_server_port);
    EXPECT_EQ(0, http.proxy.socks_server_port);

    PARSED_PROXY empty("");
    EXPECT_EQ(0, empty.result);
    EXPECT_FALSE(empty.proxy.configured);
    EXPECT_EQ(0, empty.proxy.http_server_port);
    EXPECT_EQ(0, empty.proxy.socks_server_port);

    PARSED_PROXY socks(
        "<use_socks_proxy/>\n<socks_server_name>s</socks_server_name>\n<use_http_auth>1</use_http_auth>\n"
        "<socks_server_port>x</socks_server_port>\nstray\n<odd>1</odd>\n"
        "<autodetect_server_name>w</autodetect_server_name>\n");
    EXPECT_EQ(0, socks.result);
    EXPECT_TRUE(socks.proxy.use_socks_proxy);
    EXPECT_TRUE(socks.proxy.use_http_auth);
    EXPECT_TRUE(socks.proxy.configured);
    EXPECT_EQ(0, socks.proxy.socks_server_port);
    EXPECT_STREQ("", socks.proxy.autodetect_server_name);

    PROXY_INFO cut;
    ELEMENT_DOC doc("<proxy_info>\n<http_server_name>p</http_server_name>\n");
    EXPECT_EQ(-112, cut.parse(doc.reader));
}

TEST(RecordsProxy, WriteFollowsTheFileFormat) {
    PROXY_INFO p;
    p.use_socks_proxy = true;
    strcpy(p.http_user_passwd, "a<b&c");
    std::string text = written_text([&](TEXT_STREAM& out) { p.write(out); });
    EXPECT_EQ(
        "<proxy_info>\n    <use_socks_proxy/>\n    <socks_server_name></socks_server_name>\n"
        "    <socks_server_port>80</socks_server_port>\n    <http_server_name></http_server_name>\n"
        "    <http_server_port>80</http_server_port>\n    <socks5_user_name></socks5_user_name>\n"
        "    <socks5_user_passwd></socks5_user_passwd>\n    <http_user_name></http_user_name>\n"
        "    <http_user_passwd>a&lt;b&amp;c</http_user_passwd>\n    <no_proxy></no_proxy>\n</proxy_info>\n",
        text);
    strcpy(p.autodetect_server_name, "wpad");
    p.autodetect_protocol = 2;
    text = written_text([&](TEXT_STREAM& out) { p.write(out); });
    EXPECT_NE(std::string::npos,
              text.find("    <no_proxy></no_proxy>\n    <autodetect_protocol>2</autodetect_protocol>\n"
                        "    <autodetect_server_name>wpad</autodetect_server_name>\n"
                        "    <autodetect_port>80</autodetect_port>\n</proxy_info>\n"));
}

}  // namespace
