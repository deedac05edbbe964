// The host checks on whatever "list hostinfo" printed.
#include <string>

#include "fuzz/fuzz_support.h"
#include "vm/output_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    HOST_INFO_CHECKS checks = check_host_info(output);
    // One direction only: output that passes both text checks may still be judged not ready.
    if (checks.ready()) {
        FUZZ_CHECK(output.find("Processor count:") != std::string::npos);
        FUZZ_CHECK(output.find("WARNING: The vboxdrv kernel module is not loaded.") == std::string::npos);
    }
    // Empty output cannot hold a processor count, so the first finding must bring the second with
    // it.
    FUZZ_CHECK(!checks.empty || checks.no_processor_count);
    return 0;
}
