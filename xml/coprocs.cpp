// The host's list of coprocessors: the coprocs element.
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/procs.h"
#include "platform/text.h"
#include "xml/coprocs.h"

// Keeps the host's coprocessor list and converts it from and to the coprocs element. parse() puts
// the processor at entry 0, then hands each known start tag to the matching record's own parse()
// and appends the result with add(). Since add() copies just the common part, write() walks
// entries for order and type but prints a vendor device from its full record in cuda, ati or
// intel_gpu.
void COPROCS::clear() {
    entry_count = 0;
    for (COPROC_RECORD& entry : entries) entry.clear();
    cuda.clear();
    ati.clear();
    intel_gpu.clear();
}

bool COPROCS::add(const COPROC_RECORD& c) {
    if (entry_count >= MAX_COPROC_ENTRIES) return false;
    entries[entry_count++] = c;
    return true;
}

int COPROCS::parse(XML_READER& xp) {
    clear();
    COPROC_RECORD processor;
    strcpy(processor.type, proc_type_name(PROC_TYPE_CPU));
    add(processor);

    while (!xp.next_tag()) {
        if (xp.tag_is("/coprocs")) return 0;
        if (xp.tag_is("coproc_cuda")) {
            // A vendor record that fails to parse is cleared and stays out of the list; reading
            // goes on and parse() can still return 0.
            if (cuda.parse(xp)) {
                cuda.clear();
            } else {
                add(cuda);
            }
        } else if (xp.tag_is("coproc_ati")) {
            if (ati.parse(xp)) {
                ati.clear();
            } else {
                add(ati);
            }
        } else if (xp.tag_is("coproc_intel_gpu")) {
            if (intel_gpu.parse(xp)) {
                intel_gpu.clear();
            } else {
                add(intel_gpu);
            }
        } else if (xp.tag_is("coproc")) {
            COPROC_RECORD generic;
            int retval = generic.parse(xp);
            if (retval) {
                fprintf(stderr, "%s: failed to parse <coproc>: %d\n", time_to_string(wall_time()), retval);
            } else {
                add(generic);
            }
        }
        // A full list takes no more entries; anything else is passed over.
    }
    return E_XML_SYNTAX;
}

int COPROCS::write(TEXT_STREAM& out, bool with_scheduling) const {
    out.print("    <coprocs>\n");
    // Starts at 1 because entry 0 is the processor, which parse() adds again by itself.
    for (int i = 1; i < entry_count && i < MAX_COPROC_ENTRIES; ++i) {
        const char* type = entries[i].type;
        // Two spellings of the type lead to the same full record.
        if (!strcmp(type, "CUDA") || !strcmp(type, proc_type_name(PROC_TYPE_NVIDIA_GPU))) {
            cuda.write(out, with_scheduling);
        } else if (!strcmp(type, proc_type_name(PROC_TYPE_AMD_GPU))) {
            ati.write(out, with_scheduling);
        } else if (!strcmp(type, proc_type_name(PROC_TYPE_INTEL_GPU))) {
            intel_gpu.write(out, with_scheduling);
        } else {
            entries[i].write(out, with_scheduling);
        }
    }
    out.print("    </coprocs>\n");
    return 0;
}
