// read_temporary_exit_file over arbitrary bytes as the guest's
// temporary-exit file, then its removal.
#include <string>

#include "job/vbox_job.h"
#include "driver/shared_exchange.h"
#include "fuzz/fuzz_support.h"

// Follows the trigger file through its whole life: present once written, even with no content,
// then read, removed and gone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    VBOX_JOB job;
    job.temporary_exit_trigger_file = "temporary_exit_trigger";
    write_input_file("shared/temporary_exit_trigger", data, size);
    FUZZ_CHECK(temporary_exit_file_present(job));
    // The delay and notice are not checked afterwards, so any value read for them is accepted.
    int delay = 0;
    bool notice = false;
    std::string message;
    read_temporary_exit_file(job, delay, notice, message);
    FUZZ_CHECK(message.size() <= size);
    remove_temporary_exit_file(job);
    FUZZ_CHECK(!temporary_exit_file_present(job));
    return 0;
}
