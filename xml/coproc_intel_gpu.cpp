// Intel GPUs: the coproc_intel_gpu element.
#include <cstring>

#include "platform/errors.h"
#include "xml/coprocs.h"
#include "xml/record_text.h"

// Reads, completes and writes the record of an Intel GPU. It has few figures of its own: at the
// end tag parse takes a missing peak speed and a missing memory size from the nested OpenCL
// record, which by then has been read if the document has one.
void INTEL_GPU_COPROC::clear() {
    COPROC_RECORD::clear();
    strcpy(type, proc_type_name(PROC_TYPE_INTEL_GPU));
    estimated_delay = -1;
    name[0] = 0;
    version[0] = 0;
}

void INTEL_GPU_COPROC::estimate_peak_flops() {
    uint64_t clocks =
        static_cast<uint64_t>(opencl_props.max_compute_units) * opencl_props.max_clock_frequency;
    double flops = 8.0 * static_cast<double>(clocks) * 1e6;
    peak_flops = flops > 0 ? flops : 4.5e10;
}

int INTEL_GPU_COPROC::parse(XML_READER& xp) {
    clear();
    while (!xp.next_tag()) {
        if (xp.tag_is("/coproc_intel_gpu")) {
            if (peak_flops == 0) estimate_peak_flops();
            // global_mem_size is a 64-bit integer and becomes a double here; it stays 0 if no
            // OpenCL record was read.
            if (available_ram == 0) available_ram = static_cast<double>(opencl_props.global_mem_size);
            return 0;
        }
        if (parse_common_element(xp)) continue;
        if (read_text_field(xp, "name", name, sizeof name)) continue;
        if (read_text_field(xp, "version", version, sizeof version)) continue;
        if (xp.tag_is("coproc_opencl")) {
            int retval = opencl_props.parse(xp, "/coproc_opencl");
            // A nested record that fails ends the whole parse with its error.
            if (retval) return retval;
        }
    }
    return E_XML_SYNTAX;
}

int INTEL_GPU_COPROC::write(TEXT_STREAM& out, bool with_scheduling) const {
    out.print("<coproc_intel_gpu>\n   <count>%d</count>\n", count);
    write_text_element(out, "   ", "name", name);
    out.print("   <available_ram>%f</available_ram>\n   <have_opencl>%d</have_opencl>\n", available_ram,
              have_opencl);
    write_scheduling(out, with_scheduling);
    out.print("   <peak_flops>%f</peak_flops>\n", peak_flops);
    write_text_element(out, "   ", "version", version);
    if (have_opencl) opencl_props.write(out, "coproc_opencl");
    out.print("</coproc_intel_gpu>\n");
    return 0;
}
