// read_completion_file over arbitrary bytes as the guest's completion file.
#include <string>

#include "job/vbox_job.h"
#include "driver/shared_exchange.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    VBOX_JOB job;
    job.completion_trigger_file = "completion_trigger";
    write_input_file("shared/completion_trigger", data, size);
    FUZZ_CHECK(completion_file_present(job));
    // Starts outside the accepted values, so a reader that leaves the status unset fails the check
    // below, even for an empty file.
    int status = -1;
    bool notice = false;
    std::string message;
    read_completion_file(job, status, notice, message);
    FUZZ_CHECK(status == 0 || status == 1);
    // The message can only be text from the file, so it cannot outgrow it.
    FUZZ_CHECK(message.size() <= size);
    return 0;
}
