// NVIDIA devices: the coproc_cuda element.
#include <cstring>

#include "platform/errors.h"
#include "xml/coprocs.h"
#include "xml/record_text.h"

// Reads, completes and writes the record of an NVIDIA device. parse clears the record, collects
// elements in any order and at the end tag fills in the peak speed and available memory if they
// are still 0. The speed comes from the core layout and clock, or from the nested OpenCL record
// when no clock was given. PCI locations are gathered in document order and written back when
// scheduling data is not asked for.
void CUDA_COPROC::clear() {
    COPROC_RECORD::clear();
    strcpy(type, proc_type_name(PROC_TYPE_NVIDIA_GPU));
    estimated_delay = -1;
    cudaVersion = 0;
    drvVersion = 0;
    name[0] = 0;
    totalGlobalMem = 0;
    sharedMemPerBlock = 0;
    regsPerBlock = 0;
    warpSize = 0;
    memPitch = 0;
    maxThreadsPerBlock = 0;
    for (int i = 0; i < 3; ++i) {
        maxThreadsDim[i] = 0;
        maxGridSize[i] = 0;
    }
    clockRate = 0;
    totalConstMem = 0;
    major = 0;
    minor = 0;
    textureAlignment = 0;
    deviceOverlap = 0;
    multiProcessorCount = 0;
}

void CUDA_COPROC::estimate_peak_flops() {
    double flops = 0;
    if (clockRate) {
        // Operations per clock and cores per multiprocessor by compute capability.
        double ops = 2;
        double cores = 128;
        if (major == 1) {
            ops = 3;
            cores = 8;
        } else if (major == 2) {
            cores = minor == 0 ? 32 : 48;
        } else if (major == 3) {
            cores = 192;
        }
        flops = ops * cores * clockRate * 1000.0 * multiProcessorCount;
    } else if (opencl_props.max_compute_units == 0) {
        flops = 5e10;
    } else {
        uint64_t clocks =
            static_cast<uint64_t>(opencl_props.max_compute_units) * opencl_props.max_clock_frequency;
        flops = 16.0 * static_cast<double>(clocks) * 1e6;
    }
    peak_flops = flops > 0 ? flops : 5e10;
}

namespace {

// "1024 1024 64" into three numbers; numbers that are missing stay as they were.
bool read_triple(XML_READER& xp, const char* name, int* triple) {
    char text[256];
    // False means the current tag is some other element, so the caller goes on trying names.
    if (!xp.read_text(name, text, sizeof text)) return false;
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        // take_decimal_int moves p past the number it read. "1024 512" sets the first two entries
        // and leaves the third at the 0 from clear.
        if (!take_decimal_int(p, triple[i])) break;
    }
    // True even for a short list, because the element has been consumed either way.
    return true;
}

}  // namespace

int CUDA_COPROC::parse(XML_READER& xp) {
    clear();
    int pci_count = 0;
    while (!xp.next_tag()) {
        if (xp.tag_is("/coproc_cuda")) {
            if (peak_flops == 0) estimate_peak_flops();
            if (available_ram == 0) available_ram = totalGlobalMem;
            return 0;
        }
        if (parse_common_element(xp)) continue;
        if (xp.read_int("cudaVersion", cudaVersion)) continue;
        if (xp.read_int("drvVersion", drvVersion)) continue;
        if (read_text_field(xp, "name", name, sizeof name)) continue;
        if (xp.read_double("totalGlobalMem", totalGlobalMem)) continue;
        if (xp.read_double("sharedMemPerBlock", sharedMemPerBlock)) continue;
        if (xp.read_int("regsPerBlock", regsPerBlock)) continue;
        if (xp.read_int("warpSize", warpSize)) continue;
        if (xp.read_double("memPitch", memPitch)) continue;
        if (xp.read_int("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
        if (read_triple(xp, "maxThreadsDim", maxThreadsDim)) continue;
        if (read_triple(xp, "maxGridSize", maxGridSize)) continue;
        if (xp.read_int("clockRate", clockRate)) continue;
        if (xp.read_double("totalConstMem", totalConstMem)) continue;
        if (xp.read_int("major", major)) continue;
        if (xp.read_int("minor", minor)) continue;
        if (xp.read_double("textureAlignment", textureAlignment)) continue;
        if (xp.read_int("deviceOverlap", deviceOverlap)) continue;
        if (xp.read_int("multiProcessorCount", multiProcessorCount)) continue;
        if (xp.tag_is("pci_info")) {
            PCI_LOCATION location;
            if (location.parse(xp) == 0 && pci_count < MAX_COPROC_INSTANCES)
                pci_locations[pci_count++] = location;
            continue;
        }
        if (xp.tag_is("coproc_opencl")) {
            int retval = opencl_props.parse(xp, "/coproc_opencl");
            if (retval) return retval;
        }
    }
    return E_XML_SYNTAX;
}

int CUDA_COPROC::write(TEXT_STREAM& out, bool with_scheduling) const {
    out.print("<coproc_cuda>\n   <count>%d</count>\n", count);
    write_text_element(out, "   ", "name", name);
    out.print(
        "   <available_ram>%f</available_ram>\n   <have_cuda>%d</have_cuda>\n   "
        "<have_opencl>%d</have_opencl>\n",
        available_ram, have_cuda, have_opencl);
    write_scheduling(out, with_scheduling);
    out.print("   <peak_flops>%f</peak_flops>\n", peak_flops);
    out.print("   <cudaVersion>%d</cudaVersion>\n   <drvVersion>%d</drvVersion>\n", cudaVersion, drvVersion);
    out.print("   <totalGlobalMem>%f</totalGlobalMem>\n   <sharedMemPerBlock>%f</sharedMemPerBlock>\n",
              totalGlobalMem, sharedMemPerBlock);
    out.print("   <regsPerBlock>%d</regsPerBlock>\n   <warpSize>%d</warpSize>\n   <memPitch>%f</memPitch>\n",
              regsPerBlock, warpSize, memPitch);
    out.print("   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n", maxThreadsPerBlock);
    out.print("   <maxThreadsDim>%d %d %d</maxThreadsDim>\n", maxThreadsDim[0], maxThreadsDim[1],
              maxThreadsDim[2]);
    out.print("   <maxGridSize>%d %d %d</maxGridSize>\n", maxGridSize[0], maxGridSize[1], maxGridSize[2]);
    out.print("   <clockRate>%d</clockRate>\n   <totalConstMem>%f</totalConstMem>\n", clockRate,
              totalConstMem);
    out.print("   <major>%d</major>\n   <minor>%d</minor>\n   <textureAlignment>%f</textureAlignment>\n",
              major, minor, textureAlignment);
    out.print("   <deviceOverlap>%d</deviceOverlap>\n   <multiProcessorCount>%d</multiProcessorCount>\n",
              deviceOverlap, multiProcessorCount);
    if (have_opencl) opencl_props.write(out, "coproc_opencl");
    if (!with_scheduling) {
        int n = count < 0 ? 0 : (count > MAX_COPROC_INSTANCES ? MAX_COPROC_INSTANCES : count);
        for (int i = 0; i < n; ++i) pci_locations[i].write(out);
    }
    out.print("</coproc_cuda>\n");
    return 0;
}
