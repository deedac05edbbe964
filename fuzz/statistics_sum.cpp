// The network byte counts from whatever "debugvm ... statistics" printed:
// never NaN, whatever the counters say.
#include <cmath>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vm/output_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    double bytes = sum_statistics_counters(output);
    FUZZ_CHECK(!std::isnan(bytes));
    return 0;
}
