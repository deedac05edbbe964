// VBOX_JOB::parse over arbitrary bytes as "vbox_job.xml" in a private
// working directory.
#include "job/vbox_job.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    write_input_file("vbox_job.xml", data, size);
    VBOX_JOB job;
    job.parse();
    return 0;
}
