// Feeding client messages to the runtime's timer: each NUL-separated piece
// of a fuzz input becomes one message on a channel of an in-memory segment,
// followed by one timer tick, the way the client's messages arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/runtime_state.h"

// The runtime as the job driver starts it, without threads or timers, with
// `segment` as the client's segment and a heartbeat deadline far away.
inline void reset_runtime_for_messages(CLIENT_SHM& segment, const RUNTIME_OPTIONS& options) {
    reset_runtime_state();
    for (SHM_CHANNEL* channel :
         {&segment.client_requests, &segment.reserved1, &segment.reserved2, &segment.address_notices,
          &segment.heartbeat, &segment.status_reports, &segment.trickle_up, &segment.trickle_down}) {
        channel->full.store(0);
        channel->text[0] = 0;
    }
    runtime_state.shm = &segment;
    runtime_state.options = options;
    runtime_state.heartbeat_deadline = 1 << 30;
}

inline std::vector<std::string> split_messages(const uint8_t* data, size_t size) {
    std::vector<std::string> messages(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            messages.emplace_back();
        } else {
            messages.back() += static_cast<char>(data[i]);
        }
    }
    return messages;
}

// Places the message and runs one tick; false once the runtime asked to exit.
inline bool deliver(SHM_CHANNEL& channel, const std::string& message) {
    send_msg(channel, message.c_str());
    return timer_tick();
}
