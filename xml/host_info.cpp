// Host description: parse and write of the host_info element.
#include "xml/host_info.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/errors.h"
#include "xml/record_text.h"

// Carries the host description between its XML element and memory. The constructor puts the
// processor into the coprocessor list and empties the rest. parse offers each tag to a chain of
// readers: the first that knows the name consumes the element and ends that turn. It does not call
// clear, so values the element does not give stay as they were, and OpenCL CPU records are
// appended to those already counted. write puts the element out in a fixed order, with the network
// identity and the coprocessors as options.
HOST_INFO::HOST_INFO() {
    // The processor itself is always the first coprocessor entry.
    COPROC_RECORD processor;
    strcpy(processor.type, proc_type_name(PROC_TYPE_CPU));
    coprocs.add(processor);
    clear();
}

void HOST_INFO::clear() {
    timezone = 0;
    domain_name[0] = 0;
    ip_addr[0] = 0;
    host_cpid[0] = 0;
    p_ncpus = 0;
    p_vendor[0] = 0;
    p_model[0] = 0;
    p_features[0] = 0;
    p_fpops = 0;
    p_iops = 0;
    p_membw = 0;
    p_calculated = 0;
    p_vm_extensions_disabled = false;
    m_nbytes = 0;
    m_cache = 0;
    m_swap = 0;
    d_total = 0;
    d_free = 0;
    os_name[0] = 0;
    os_version[0] = 0;
    product_name[0] = 0;
    mac_address[0] = 0;
    virtualbox_version[0] = 0;
    // Resetting the count is enough to empty the list: write stops at the count, and parse puts
    // the next record into slot 0 again.
    num_opencl_cpu_platforms = 0;
}

namespace {

// Benchmark results are magnitudes: a negative one is stored without its sign.
bool read_magnitude(XML_READER& xp, const char* name, double& field) {
    if (!xp.read_double(name, field)) return false;
    // An element holding -2.5e9 is stored as 2.5e9. The sign is dropped only after a successful
    // read.
    field = std::fabs(field);
    return true;
}

void lower_case(char* text) {
    for (char* p = text; *p; ++p) {
        // tolower is defined only for unsigned char values and EOF, so a negative char must not
        // reach it. Bytes from 0x80 up stay as they are, which keeps multi-byte characters whole
        // in any locale.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) *p = static_cast<char>(tolower(c));
    }
}

}  // namespace

int HOST_INFO::parse(XML_READER& xp, bool benchmarks_only) {
    while (!xp.next_tag()) {
        // Text items are compared like tags; matching no name they are passed over.
        if (xp.tag_is("/host_info")) return 0;
        if (read_magnitude(xp, "p_fpops", p_fpops)) continue;
        if (read_magnitude(xp, "p_iops", p_iops)) continue;
        if (read_magnitude(xp, "p_membw", p_membw)) continue;
        if (xp.read_double("p_calculated", p_calculated)) continue;
        if (xp.read_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
        if (read_text_field(xp, "host_cpid", host_cpid, sizeof host_cpid)) continue;
        if (benchmarks_only) continue;

        if (xp.read_int("timezone", timezone)) continue;
        if (read_text_field(xp, "domain_name", domain_name, sizeof domain_name)) continue;
        if (read_text_field(xp, "ip_addr", ip_addr, sizeof ip_addr)) continue;
        if (xp.read_int("p_ncpus", p_ncpus)) continue;
        if (read_text_field(xp, "p_vendor", p_vendor, sizeof p_vendor)) continue;
        if (read_text_field(xp, "p_model", p_model, sizeof p_model)) continue;
        if (read_text_field(xp, "p_features", p_features, sizeof p_features, lower_case)) continue;
        if (xp.read_double("m_nbytes", m_nbytes)) continue;
        if (xp.read_double("m_cache", m_cache)) continue;
        if (xp.read_double("m_swap", m_swap)) continue;
        if (xp.read_double("d_total", d_total)) continue;
        if (xp.read_double("d_free", d_free)) continue;
        if (read_text_field(xp, "os_name", os_name, sizeof os_name)) continue;
        if (read_text_field(xp, "os_version", os_version, sizeof os_version)) continue;
        if (read_text_field(xp, "virtualbox_version", virtualbox_version, sizeof virtualbox_version))
            continue;
        if (xp.tag_is("coprocs")) {
            coprocs.parse(xp);
            continue;
        }
        if (xp.tag_is("opencl_cpu_prop")) {
            if (num_opencl_cpu_platforms < MAX_OPENCL_CPU_PLATFORMS) {
                if (opencl_cpu_props[num_opencl_cpu_platforms].parse(xp) == 0) ++num_opencl_cpu_platforms;
            } else {
                OPENCL_CPU_PROPS dropped;
                dropped.parse(xp);
            }
            continue;
        }
        // Anything else is passed over on its own: elements nested in an
        // unrecognised element are examined like the record's own.
    }
    return E_XML_SYNTAX;
}

int HOST_INFO::write(TEXT_STREAM& out, bool include_net_info, bool include_coprocs) const {
    const char* in = "    ";
    out.print("<host_info>\n    <timezone>%d</timezone>\n", timezone);
    if (include_net_info) {
        write_text_element(out, in, "domain_name", domain_name);
        write_text_element(out, in, "ip_addr", ip_addr);
    }
    write_text_element(out, in, "host_cpid", host_cpid);
    out.print("    <p_ncpus>%d</p_ncpus>\n", p_ncpus);
    write_text_element(out, in, "p_vendor", p_vendor);
    write_text_element(out, in, "p_model", p_model);
    write_text_element(out, in, "p_features", p_features);
    out.print(
        "    <p_fpops>%f</p_fpops>\n    <p_iops>%f</p_iops>\n    <p_membw>%f</p_membw>\n"
        "    <p_calculated>%f</p_calculated>\n    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n",
        p_fpops, p_iops, p_membw, p_calculated, p_vm_extensions_disabled);
    out.print(
        "    <m_nbytes>%f</m_nbytes>\n    <m_cache>%f</m_cache>\n    <m_swap>%f</m_swap>\n"
        "    <d_total>%f</d_total>\n    <d_free>%f</d_free>\n",
        m_nbytes, m_cache, m_swap, d_total, d_free);
    write_text_element(out, in, "os_name", os_name);
    write_text_element(out, in, "os_version", os_version);
    if (product_name[0]) write_text_element(out, in, "product_name", product_name);
    if (mac_address[0]) write_text_element(out, in, "mac_address", mac_address);
    if (virtualbox_version[0]) write_text_element(out, in, "virtualbox_version", virtualbox_version);
    if (include_coprocs) coprocs.write(out, false);
    int platforms = num_opencl_cpu_platforms;
    if (platforms > MAX_OPENCL_CPU_PLATFORMS) platforms = MAX_OPENCL_CPU_PLATFORMS;
    for (int i = 0; i < platforms; ++i) opencl_cpu_props[i].write(out);
    out.print("</host_info>\n");
    return 0;
}
