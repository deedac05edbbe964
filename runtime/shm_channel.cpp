// The slot protocol of the message segment: one writer fills the text and then raises the
// flag, one reader copies the text and then lowers it.

#include <cstring>

#include "runtime/client_shm.h"

bool send_msg(SHM_CHANNEL& channel, const char* msg) {
    if (channel.full.load(std::memory_order_acquire)) return false;
    size_t n = strnlen(msg, SHM_MESSAGE_MAX);
    memcpy(channel.text, msg, n);
    channel.text[n] = 0;
    channel.full.store(1, std::memory_order_release);
    return true;
}

bool get_msg(SHM_CHANNEL& channel, char* buf) {
    if (!channel.full.load(std::memory_order_acquire)) return false;
    size_t n = strnlen(channel.text, SHM_MESSAGE_MAX);
    memcpy(buf, channel.text, n);
    buf[n] = 0;
    channel.full.store(0, std::memory_order_release);
    return true;
}
