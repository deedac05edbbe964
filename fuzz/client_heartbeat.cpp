// The client's heartbeat channel: heartbeats, working-set sizes and network
// suspension in any shape. Sizes stay finite whatever the client sends.
#include <cmath>

#include "fuzz/client_channel.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CLIENT_SHM segment;
    RUNTIME_OPTIONS options{};
    options.watch_heartbeat = 1;
    reset_runtime_for_messages(segment, options);
    for (const std::string& message : split_messages(data, size)) {
        FUZZ_CHECK(deliver(segment.heartbeat, message));
        FUZZ_CHECK(std::isfinite(zarvo_client_status.wss) && std::isfinite(zarvo_client_status.max_wss));
        FUZZ_CHECK(zarvo_client_status.network_suspended == 0 || zarvo_client_status.network_suspended == 1);
        FUZZ_CHECK(!segment.heartbeat.full.load());
    }
    return 0;
}
