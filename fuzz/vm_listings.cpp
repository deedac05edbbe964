// The values the controller takes from "list systemproperties" (the Guest
// Additions image), "list bridgedifs" (the default interface) and
// "list extpacks" (the remote-desktop extension), over any output.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "vm/output_readers.h"

namespace {

void check_value(const std::string& output, const char* key) {
    std::string value = "unchanged";
    int rc = listing_value(output, key, value);
    if (rc) {
        FUZZ_CHECK(rc == E_NOT_FOUND);
        FUZZ_CHECK(value == "unchanged" || value.empty());
        return;
    }
    FUZZ_CHECK(!value.empty());
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    FUZZ_CHECK(output.find(value) != std::string::npos);
    FUZZ_CHECK(value.front() != ' ' && value.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    check_value(output, "Default Guest Additions ISO:");
    check_value(output, "Name:");
    if (extension_pack_listed(output)) FUZZ_CHECK(output.find("VBoxVRDP") != std::string::npos);
    return 0;
}
