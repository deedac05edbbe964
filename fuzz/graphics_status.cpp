// zarvo_read_graphics_status over arbitrary bytes as "graphics_status.xml"
// in a private working directory.
#include "fuzz/fuzz_support.h"
#include "runtime/zarvo_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    write_input_file("graphics_status.xml", data, size);
    double updated = 0, cpu = 0, elapsed = 0, fraction = 0;
    CLIENT_STATUS status;
    zarvo_read_graphics_status(updated, cpu, elapsed, fraction, status);
    return 0;
}
