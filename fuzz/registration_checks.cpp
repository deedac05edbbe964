// The registration checks over any output: whether "showhdinfo" describes the
// image, whether "showvminfo" knows the VM and which other disk a refused
// registration names. The input's first byte picks
// the runner's result (0, a failure, a timed-out query).
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "vm/output_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int results[] = {0, 0, 1, E_TIMEOUT, -2135228404};
    int rc = results[data[0] % 5];
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);

    if (disk_listed_as_registered(rc, output)) {
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(output.find("VBOX_E_") == std::string::npos ||
                   output.find("VBOX_E_OBJECT_NOT_FOUND") == std::string::npos);
    }

    std::string other_path;
    if (hard_disk_uuid_clash(output, other_path)) {
        FUZZ_CHECK(output.find(other_path + "' with UUID {") != std::string::npos);
        FUZZ_CHECK(other_path.find('\n') == std::string::npos);
    }

    const std::string name = "zarvo_0123456789abcdef";
    bool unexpected = true;
    int verdict = registration_verdict(rc, output, name, unexpected);
    if (rc == E_TIMEOUT) {
        FUZZ_CHECK(verdict == E_TIMEOUT && !unexpected);
    } else if (output.find("VBOX_E_OBJECT_NOT_FOUND") != std::string::npos) {
        FUZZ_CHECK(verdict == E_NOT_FOUND && !unexpected);
    } else if (!unexpected) {
        FUZZ_CHECK(verdict == 0 && rc == 0);
        FUZZ_CHECK(output.find("name=\"" + name + "\"") != std::string::npos);
    } else {
        FUZZ_CHECK(verdict == rc);
    }
    return 0;
}
