// The client's trickle-down channel: trickle-down and upload-status notices,
// with the first NUL-separated piece of the input as the content of an
// upload status file the notice makes the runtime read.
#include "fuzz/client_channel.h"
#include "fuzz/fuzz_support.h"
#include "runtime/zarvo_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_private_directory();
    static CLIENT_SHM segment;
    RUNTIME_OPTIONS options{};
    reset_runtime_for_messages(segment, options);
    runtime_state.watch_trickle_down = true;
    runtime_state.have_trickle_down = false;

    std::vector<std::string> pieces = split_messages(data, size);
    const std::string& status_file = pieces.front();
    write_input_file("zarvo_ufs_result", reinterpret_cast<const uint8_t*>(status_file.data()),
                     status_file.size());
    for (size_t i = 1; i < pieces.size(); ++i) {
        FUZZ_CHECK(deliver(segment.trickle_down, pieces[i]));
        FUZZ_CHECK(!segment.trickle_down.full.load());
    }
    char name[64];
    zarvo_poll_trickle_down(name, sizeof name);
    int status = zarvo_query_upload_status("result");
    (void)status;
    remove_input_file("zarvo_ufs_result");
    return 0;
}
