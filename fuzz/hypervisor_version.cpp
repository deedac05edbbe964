// The version kept from whatever "--version" printed, and the comparisons
// the controller makes with it.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vm/output_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    std::string version = hypervisor_version_text(output);
    FUZZ_CHECK(version.find('\n') == std::string::npos && version.find('\r') == std::string::npos);
    FUZZ_CHECK(version.compare(0, 42, "VirtualBox VboxManage Interface (Version: ") == 0);

    // Later than a version means later than every earlier one.
    const int versions[][3] = {{3, 2, 0}, {4, 2, 0}, {4, 2, 99}, {4, 3, 0}, {5, 0, 0}, {6, 1, 0}, {7, 0, 0}};
    const size_t count = sizeof(versions) / sizeof(versions[0]);
    bool newer[count];
    for (size_t i = 0; i < count; ++i) {
        newer[i] = version_text_newer_than(version, versions[i][0], versions[i][1], versions[i][2]);
        if (i > 0 && newer[i]) FUZZ_CHECK(newer[i - 1]);
    }
    // Never later than itself.
    int major = 0, minor = 0, release = 0;
    if (sscanf(version.c_str() + 42, "%d.%d.%d", &major, &minor, &release) == 3) {
        FUZZ_CHECK(!version_text_newer_than(version, major, minor, release));
    } else {
        for (bool n : newer) FUZZ_CHECK(!n);
    }
    return 0;
}
