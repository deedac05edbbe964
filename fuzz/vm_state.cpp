// The VM state read from whatever "showvminfo --machinereadable" printed.
#include <string>

#include "fuzz/fuzz_support.h"
#include "vm/output_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    std::string state = "unchanged";
    bool found = vm_state_in_listing(output, state);
    if (output.find("VMState=\"") == std::string::npos) FUZZ_CHECK(!found);
    if (!found) {
        FUZZ_CHECK(state == "unchanged");
        return 0;
    }
    // Only a complete value counts: not empty, within one line, closed by its quote.
    FUZZ_CHECK(!state.empty());
    FUZZ_CHECK(state.find('"') == std::string::npos && state.find('\n') == std::string::npos);
    FUZZ_CHECK(output.find("VMState=\"" + state + "\"") != std::string::npos);
    return 0;
}
