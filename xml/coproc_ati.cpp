// AMD/ATI devices: the coproc_ati element.
#include <cstring>

#include "platform/errors.h"
#include "xml/coprocs.h"
#include "xml/record_text.h"

// Reads, completes and writes the record of an ATI device. parse starts from clear, takes the
// elements in any order and waits for the end tag before it derives what the document left out:
// the version number from CALVersion, the peak speed from the hardware figures and the available
// memory from localRAM. write produces the same element names, so its output can be parsed again.
// The fields and elements common to all coprocessors are left to COPROC_RECORD.
void ATI_COPROC::clear() {
    COPROC_RECORD::clear();
    strcpy(type, proc_type_name(PROC_TYPE_AMD_GPU));
    estimated_delay = -1;
    name[0] = 0;
    CALVersion[0] = 0;
    version_number = 0;
    atirt_detected = false;
    amdrt_detected = false;
    target = 0;
    localRAM = 0;
    uncachedRemoteRAM = 0;
    cachedRemoteRAM = 0;
    engineClock = 0;
    memoryClock = 0;
    wavefrontSize = 0;
    numberOfSIMD = 0;
    doublePrecision = false;
    pitch_alignment = 0;
    surface_alignment = 0;
    maxResource1DWidth = 0;
    maxResource2DWidth = 0;
    maxResource2DHeight = 0;
}

// Packs three dotted numbers into one that compares in version order as long as the last two stay
// below 1000 and 10000. With fewer than three numbers, as in "1.4", it returns early and
// version_number keeps the 0 from clear. Text after the third number is ignored.
void ATI_COPROC::compute_version_number() {
    // "1.4.1848" gives 10041848.
    const char* p = CALVersion;
    int x = 0;
    int y = 0;
    int z = 0;
    if (!take_decimal_int(p, x) || *p++ != '.') return;
    if (!take_decimal_int(p, y) || *p++ != '.') return;
    if (!take_decimal_int(p, z)) return;
    // The sum is formed in 64 bits because the first product can exceed an int. For "1.4.1848" it
    // is 10000000 + 40000 + 1848.
    long long v = static_cast<long long>(x) * 10000000LL + static_cast<long long>(y) * 10000LL + z;
    version_number = static_cast<int>(v);
}

void ATI_COPROC::estimate_peak_flops() {
    double flops = 0;
    if (numberOfSIMD) {
        flops = static_cast<double>(numberOfSIMD) * wavefrontSize * 5.0 * engineClock * 1e6;
    } else if (opencl_props.max_compute_units) {
        uint64_t clocks =
            static_cast<uint64_t>(opencl_props.max_compute_units) * opencl_props.max_clock_frequency;
        flops = 80.0 * static_cast<double>(clocks) * 1e6;
    }
    peak_flops = flops > 0 ? flops : 5e10;
}

// Returns 0 at the end tag, the error of the nested OpenCL record, or E_XML_SYNTAX when the input
// ends first. Tags that nobody claims are passed over.
int ATI_COPROC::parse(XML_READER& xp) {
    clear();
    int number = 0;
    while (!xp.next_tag()) {
        if (xp.tag_is("/coproc_ati")) {
            // These steps wait for the end tag because their inputs may come in any order. A value
            // of 0 counts as not given, so figures from the document are kept.
            if (CALVersion[0]) compute_version_number();
            if (peak_flops == 0) estimate_peak_flops();
            // localRAM counts units of 1048576 bytes: 512 gives 536870912.
            if (available_ram == 0) available_ram = localRAM * 1048576.0;
            return 0;
        }
        if (parse_common_element(xp)) continue;
        if (xp.read_bool("have_cal", have_cal)) continue;
        if (read_text_field(xp, "name", name, sizeof name)) continue;
        if (read_text_field(xp, "CALVersion", CALVersion, sizeof CALVersion)) continue;
        if (xp.read_bool("amdrt_detected", amdrt_detected)) continue;
        if (xp.read_bool("atirt_detected", atirt_detected)) continue;
        if (xp.read_int("target", target)) continue;
        if (xp.read_int("localRAM", localRAM)) continue;
        if (xp.read_int("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
        if (xp.read_int("cachedRemoteRAM", cachedRemoteRAM)) continue;
        // engineClock is unsigned and read_int fills an int, so the value goes through number.
        if (xp.read_int("engineClock", number)) {
            engineClock = static_cast<unsigned int>(number);
            continue;
        }
        if (xp.read_int("memoryClock", memoryClock)) continue;
        if (xp.read_int("wavefrontSize", wavefrontSize)) continue;
        if (xp.read_int("numberOfSIMD", numberOfSIMD)) continue;
        // Read as a number, so any nonzero value counts as true.
        if (xp.read_int("doublePrecision", number)) {
            doublePrecision = number != 0;
            continue;
        }
        if (xp.read_int("pitch_alignment", pitch_alignment)) continue;
        if (xp.read_int("surface_alignment", surface_alignment)) continue;
        if (xp.read_int("maxResource1DWidth", maxResource1DWidth)) continue;
        if (xp.read_int("maxResource2DWidth", maxResource2DWidth)) continue;
        if (xp.read_int("maxResource2DHeight", maxResource2DHeight)) continue;
        if (xp.tag_is("coproc_opencl")) {
            // The nested parser consumes everything up to the end tag named here, so its inner
            // elements, such as name, do not reach the fields of this record.
            int retval = opencl_props.parse(xp, "/coproc_opencl");
            if (retval) return retval;
        }
    }
    return E_XML_SYNTAX;
}

int ATI_COPROC::write(TEXT_STREAM& out, bool with_scheduling) const {
    out.print("<coproc_ati>\n   <count>%d</count>\n", count);
    write_text_element(out, "   ", "name", name);
    out.print(
        "   <available_ram>%f</available_ram>\n   <have_cal>%d</have_cal>\n   "
        "<have_opencl>%d</have_opencl>\n",
        available_ram, have_cal, have_opencl);
    write_scheduling(out, with_scheduling);
    out.print("   <peak_flops>%f</peak_flops>\n", peak_flops);
    write_text_element(out, "   ", "CALVersion", CALVersion);
    out.print(
        "   <target>%d</target>\n   <localRAM>%d</localRAM>\n   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
        "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n   <engineClock>%u</engineClock>\n"
        "   <memoryClock>%d</memoryClock>\n   <wavefrontSize>%d</wavefrontSize>\n"
        "   <numberOfSIMD>%d</numberOfSIMD>\n   <doublePrecision>%d</doublePrecision>\n"
        "   <pitch_alignment>%d</pitch_alignment>\n   <surface_alignment>%d</surface_alignment>\n"
        "   <maxResource1DWidth>%d</maxResource1DWidth>\n   <maxResource2DWidth>%d</maxResource2DWidth>\n"
        "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
        target, localRAM, uncachedRemoteRAM, cachedRemoteRAM, engineClock, memoryClock, wavefrontSize,
        numberOfSIMD, doublePrecision, pitch_alignment, surface_alignment, maxResource1DWidth,
        maxResource2DWidth, maxResource2DHeight);
    if (atirt_detected) out.print("    <atirt_detected/>\n");
    if (amdrt_detected) out.print("    <amdrt_detected/>\n");
    if (have_opencl) opencl_props.write(out, "coproc_opencl");
    out.print("</coproc_ati>\n");
    return 0;
}
