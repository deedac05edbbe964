// The part common to every coprocessor, and the generic coproc element.
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "xml/coprocs.h"
#include "xml/record_text.h"

// Resets, reads and writes the fields shared by the coprocessor records, and handles the generic
// coproc element built from them alone. parse() starts from clear(), so an element missing from
// the input leaves its field zero, false or empty, and then offers each tag to one reader after
// another until one takes it. A vendor record can call parse_common_element() and
// write_scheduling() for the shared elements. write() prints the record back, with the scheduling
// lines only on request.
void COPROC_RECORD::clear() {
    type[0] = 0;
    count = 0;
    non_gpu = false;
    peak_flops = 0;
    have_cuda = false;
    have_cal = false;
    have_opencl = false;
    available_ram = 0;
    req_secs = 0;
    req_instances = 0;
    estimated_delay = 0;
    for (int i = 0; i < MAX_COPROC_INSTANCES; ++i) {
        device_nums[i] = 0;
        pci_locations[i].clear();
    }
    opencl_props.clear();
}

bool COPROC_RECORD::parse_common_element(XML_READER& xp) {
    return xp.read_int("count", count) || xp.read_double("peak_flops", peak_flops) ||
           xp.read_bool("have_cuda", have_cuda) || xp.read_bool("have_opencl", have_opencl) ||
           xp.read_double("available_ram", available_ram) || xp.read_double("req_secs", req_secs) ||
           xp.read_double("req_instances", req_instances) ||
           xp.read_double("estimated_delay", estimated_delay);
}

namespace {

// "0 1 3": blank-separated base-10 numbers, at most MAX_COPROC_INSTANCES.
void parse_device_nums(const char* text, int* nums) {
    const char* p = text;
    for (int i = 0; i < MAX_COPROC_INSTANCES; ++i) {
        // A short list ends the loop early: "0 1 3" fills slots 0 to 2, and slots not reached keep
        // the zeros from clear().
        if (!take_decimal_int(p, nums[i])) break;
    }
}

}  // namespace

int COPROC_RECORD::parse(XML_READER& xp) {
    clear();
    char nums[256];
    while (!xp.next_tag()) {
        // The type is required because COPROCS::write() chooses the output form by that string.
        if (xp.tag_is("/coproc")) return type[0] ? 0 : E_XML_SYNTAX;
        if (read_text_field(xp, "type", type, sizeof type)) continue;
        if (xp.read_int("count", count)) continue;
        if (xp.read_double("req_secs", req_secs)) continue;
        if (xp.read_double("req_instances", req_instances)) continue;
        if (xp.read_double("peak_flops", peak_flops)) continue;
        if (xp.read_text("device_nums", nums, sizeof nums)) {
            parse_device_nums(nums, device_nums);
            continue;
        }
        if (xp.read_bool("non_gpu", non_gpu)) continue;
    }
    return E_XML_SYNTAX;
}

void COPROC_RECORD::write_scheduling(TEXT_STREAM& out, bool with_scheduling) const {
    if (!with_scheduling) return;
    out.print(
        "   <req_secs>%f</req_secs>\n   <req_instances>%f</req_instances>\n"
        "   <estimated_delay>%f</estimated_delay>\n",
        req_secs, req_instances, estimated_delay);
}

int COPROC_RECORD::write(TEXT_STREAM& out, bool with_scheduling) const {
    out.print("<coproc>\n");
    write_text_element(out, "   ", "type", type);
    out.print("   <count>%d</count>\n", count);
    write_scheduling(out, with_scheduling);
    if (have_opencl) opencl_props.write(out, "coproc_opencl");
    out.print("</coproc>\n");
    return 0;
}
