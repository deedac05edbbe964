// OpenCL device and CPU-platform records, PCI locations and the names of
// the coprocessor kinds.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "xml/coprocs.h"
#include "xml/record_text.h"

// Handles the OpenCL records that the device records and the CPU platform record contain, the PCI
// locations, and the lookup from a coprocessor kind to its name. The parsers loop over tags until
// their own end tag and return E_XML_SYNTAX if the input ends first. The OpenCL device record is
// used under two element names, so its parser is told the end tag and its writer the element. Once
// that record is complete, its version numbers are worked out from the device version text.
const char* proc_type_name(int type) {
    static const char* const names[NPROC_TYPES] = {"CPU", "NVIDIA", "ATI", "intel_gpu", "miner_asic"};
    // The check covers both ends before the table is indexed. The rows must stay in the order of
    // the kind constants.
    if (type < 0 || type >= NPROC_TYPES) return "unknown";
    return names[type];
}

void PCI_LOCATION::clear() {
    bus_id = 0;
    device_id = 0;
    domain_id = 0;
}

// Does not clear first: an id missing from the element keeps the value the caller's object already
// had. Unknown tags inside are passed over.
int PCI_LOCATION::parse(XML_READER& xp) {
    while (!xp.next_tag()) {
        if (xp.tag_is("/pci_info")) return 0;
        if (xp.read_int("bus_id", bus_id)) continue;
        if (xp.read_int("device_id", device_id)) continue;
        if (xp.read_int("domain_id", domain_id)) continue;
    }
    return E_XML_SYNTAX;
}

int PCI_LOCATION::write(TEXT_STREAM& out) const {
    out.print(
        "<pci_info>\n   <bus_id>%d</bus_id>\n   <device_id>%d</device_id>\n"
        "   <domain_id>%d</domain_id>\n</pci_info>\n",
        bus_id, device_id, domain_id);
    return 0;
}

void OPENCL_DEVICE_PROPS::clear() {
    name[0] = 0;
    vendor[0] = 0;
    vendor_id = 0;
    available = 0;
    half_fp_config = 0;
    single_fp_config = 0;
    double_fp_config = 0;
    endian_little = 0;
    execution_capabilities = 0;
    extensions[0] = 0;
    global_mem_size = 0;
    local_mem_size = 0;
    max_clock_frequency = 0;
    max_compute_units = 0;
    opencl_platform_version[0] = 0;
    opencl_device_version[0] = 0;
    device_version_number = 0;
    driver_revision = 0;
    opencl_driver_version[0] = 0;
    device_num = 0;
    peak_flops = 0;
    opencl_available_ram = 0;
    opencl_device_index = 0;
    warn_bad_cuda = false;
}

namespace {

// read_int fills an int, so the value passes through a temporary. The field is untouched unless
// the element matched.
bool read_u32(XML_READER& xp, const char* name, uint32_t& field) {
    int v = 0;
    if (!xp.read_int(name, v)) return false;
    field = static_cast<uint32_t>(v);
    return true;
}

// uint64_t need not be the same type as unsigned long long, and a reference to one cannot bind to
// the other, hence the temporary.
bool read_u64(XML_READER& xp, const char* name, uint64_t& field) {
    unsigned long long v = 0;
    if (!xp.read_ulonglong(name, v)) return false;
    field = v;
    return true;
}

}  // namespace

// Derives two independent numbers from opencl_device_version; failing to find one does not stop
// the other. "OpenCL 1.2" gives a device_version_number of 1 * 100 + 2 = 102, and a text without
// that prefix or without both numbers leaves it as it was.
void OPENCL_DEVICE_PROPS::compute_version_numbers() {
    const char* prefix = "OpenCL";
    const char* p = opencl_device_version;
    int major = 0;
    int minor = 0;
    if (strncmp(p, prefix, strlen(prefix)) == 0) {
        p += strlen(prefix);
        if (take_decimal_int(p, major) && *p == '.') {
            ++p;
            if (take_decimal_int(p, minor)) device_version_number = major * 100 + minor;
        }
    }
    // The driver's revision is the number in the last parentheses, e.g.
    // "OpenCL 1.2 AMD-APP (1268.1)" gives 126810.
    driver_revision = 0;
    // The search below starts at the second character, which for an empty text would lie beyond
    // the terminator.
    if (!opencl_device_version[0]) return;
    const char* paren = strrchr(opencl_device_version + 1, '(');
    if (!paren) return;
    char* end = nullptr;
    double revision = strtod(paren + 1, &end);
    // Rejects parentheses that do not start with a number, and also "inf" and "nan", which strtod
    // accepts.
    if (end == paren + 1 || !std::isfinite(revision)) return;
    // Rounded rather than cut off, because a decimal such as 1268.1 has no exact binary form and
    // its product may fall just short of the whole number.
    double scaled = std::round(revision * 100);
    // Converting a double outside the range of int is undefined, so the limits are checked before
    // the cast; driver_revision then stays 0.
    if (scaled > 2147483647.0 || scaled < -2147483648.0) return;
    driver_revision = static_cast<int>(scaled);
}

int OPENCL_DEVICE_PROPS::parse(XML_READER& xp, const char* end_tag) {
    clear();
    while (!xp.next_tag()) {
        if (xp.tag_is(end_tag)) {
            compute_version_numbers();
            return 0;
        }
        if (read_text_field(xp, "name", name, sizeof name)) continue;
        if (read_text_field(xp, "vendor", vendor, sizeof vendor)) continue;
        unsigned long long id = 0;
        if (xp.read_ulonglong("vendor_id", id)) {
            vendor_id = static_cast<uint32_t>(id);
            continue;
        }
        if (xp.read_int("available", available)) continue;
        if (read_u64(xp, "half_fp_config", half_fp_config)) continue;
        if (read_u64(xp, "single_fp_config", single_fp_config)) continue;
        if (read_u64(xp, "double_fp_config", double_fp_config)) continue;
        if (xp.read_int("endian_little", endian_little)) continue;
        if (read_u64(xp, "execution_capabilities", execution_capabilities)) continue;
        if (read_text_field(xp, "extensions", extensions, sizeof extensions)) continue;
        if (read_u64(xp, "global_mem_size", global_mem_size)) continue;
        if (read_u64(xp, "local_mem_size", local_mem_size)) continue;
        if (read_u32(xp, "max_clock_frequency", max_clock_frequency)) continue;
        if (read_u32(xp, "max_compute_units", max_compute_units)) continue;
        if (read_text_field(xp, "opencl_platform_version", opencl_platform_version,
                            sizeof opencl_platform_version)) {
            continue;
        }
        if (read_text_field(xp, "opencl_device_version", opencl_device_version,
                            sizeof opencl_device_version)) {
            continue;
        }
        if (read_text_field(xp, "opencl_driver_version", opencl_driver_version,
                            sizeof opencl_driver_version)) {
            continue;
        }
        if (xp.read_int("device_num", device_num)) continue;
        if (xp.read_double("peak_flops", peak_flops)) continue;
        if (xp.read_double("opencl_available_ram", opencl_available_ram)) continue;
        if (xp.read_int("opencl_device_index", opencl_device_index)) continue;
        if (xp.read_bool("warn_bad_cuda", warn_bad_cuda)) continue;
    }
    return E_XML_SYNTAX;
}

int OPENCL_DEVICE_PROPS::write(TEXT_STREAM& out, const char* element) const {
    const char* in = "      ";
    out.print("   <%s>\n", element);
    write_text_element(out, in, "name", name);
    write_text_element(out, in, "vendor", vendor);
    out.print("      <vendor_id>%lu</vendor_id>\n", static_cast<unsigned long>(vendor_id));
    out.print("      <available>%d</available>\n", available ? 1 : 0);
    out.print("      <half_fp_config>%llu</half_fp_config>\n",
              static_cast<unsigned long long>(half_fp_config));
    out.print("      <single_fp_config>%llu</single_fp_config>\n",
              static_cast<unsigned long long>(single_fp_config));
    out.print("      <double_fp_config>%llu</double_fp_config>\n",
              static_cast<unsigned long long>(double_fp_config));
    out.print("      <endian_little>%d</endian_little>\n", endian_little ? 1 : 0);
    out.print("      <execution_capabilities>%llu</execution_capabilities>\n",
              static_cast<unsigned long long>(execution_capabilities));
    write_text_element(out, in, "extensions", extensions);
    out.print("      <global_mem_size>%llu</global_mem_size>\n",
              static_cast<unsigned long long>(global_mem_size));
    out.print("      <local_mem_size>%llu</local_mem_size>\n",
              static_cast<unsigned long long>(local_mem_size));
    out.print("      <max_clock_frequency>%lu</max_clock_frequency>\n",
              static_cast<unsigned long>(max_clock_frequency));
    out.print("      <max_compute_units>%lu</max_compute_units>\n",
              static_cast<unsigned long>(max_compute_units));
    write_text_element(out, in, "opencl_platform_version", opencl_platform_version);
    write_text_element(out, in, "opencl_device_version", opencl_device_version);
    write_text_element(out, in, "opencl_driver_version", opencl_driver_version);
    out.print("   </%s>\n", element);
    return 0;
}

void OPENCL_CPU_PROPS::clear() {
    platform_vendor[0] = 0;
    opencl_prop.clear();
}

int OPENCL_CPU_PROPS::parse(XML_READER& xp) {
    clear();
    while (!xp.next_tag()) {
        // A record without a platform vendor is refused even if the rest was read. A missing
        // opencl_cpu_info is accepted and leaves the properties cleared.
        if (xp.tag_is("/opencl_cpu_prop")) return platform_vendor[0] ? 0 : E_XML_SYNTAX;
        if (read_text_field(xp, "platform_vendor", platform_vendor, sizeof platform_vendor)) continue;
        if (xp.tag_is("opencl_cpu_info")) {
            int retval = opencl_prop.parse(xp, "/opencl_cpu_info");
            if (retval) return retval;
        }
    }
    return E_XML_SYNTAX;
}

int OPENCL_CPU_PROPS::write(TEXT_STREAM& out) const {
    out.print("<opencl_cpu_prop>\n");
    write_text_element(out, "   ", "platform_vendor", platform_vendor);
    // The name given here must agree with the end tag that OPENCL_CPU_PROPS::parse passes on,
    // "/opencl_cpu_info".
    opencl_prop.write(out, "opencl_cpu_info");
    out.print("</opencl_cpu_prop>\n");
    return 0;
}
