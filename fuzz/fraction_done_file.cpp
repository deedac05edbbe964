// read_fraction_done_file over arbitrary bytes as the guest's progress
// file: whatever the file holds, the fraction stays within 0..1.
#include "job/vbox_job.h"
#include "driver/shared_exchange.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    VBOX_JOB job;
    job.fraction_done_filename = "progress";
    write_input_file("shared/progress", data, size);
    double fraction = 0.5;
    read_fraction_done_file(job, fraction);
    FUZZ_CHECK(fraction >= 0.0 && fraction <= 1.0);
    return 0;
}
