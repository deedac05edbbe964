// The client's request channel: suspend, resume, quit, abort, re-read and
// network messages in any order and shape, inside and outside critical
// sections, with and without the runtime acting on them itself.
#include <cstring>

#include "fuzz/client_channel.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CLIENT_SHM segment;
    RUNTIME_OPTIONS options{};
    options.obey_process_control = 1;
    options.act_on_requests = data[0] & 1;
    reset_runtime_for_messages(segment, options);
    if (data[0] & 2) runtime_state.critical_depth = 1;

    for (const std::string& message : split_messages(data + 1, size - 1)) {
        bool running = deliver(segment.client_requests, message);
        const std::string seen = message.substr(0, SHM_MESSAGE_MAX);
        if (seen.find("<quit/>") != std::string::npos) FUZZ_CHECK(zarvo_client_status.quit_request == 1);
        // A quit carried out at once leaves a later abort in the same message unread.
        const bool quit_carried_out = !running && zarvo_client_status.quit_request == 1;
        if (seen.find("<abort/>") != std::string::npos && !quit_carried_out) {
            FUZZ_CHECK(zarvo_client_status.abort_request == 1);
        }
        if (!running) {
            // Only a quit or abort, carried out outside a critical section, ends the task.
            FUZZ_CHECK(options.act_on_requests && runtime_state.critical_depth == 0);
            FUZZ_CHECK(zarvo_client_status.quit_request == 1 || zarvo_client_status.abort_request == 1);
            break;
        }
        FUZZ_CHECK(!segment.client_requests.full.load());
    }
    return 0;
}
