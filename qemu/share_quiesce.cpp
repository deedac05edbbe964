#include "qemu/share_quiesce.h"

namespace qemu {

nlohmann::json share_queue_arguments(const std::string& device_id) {
    // The 9p request queue is the device's only virtqueue, number 0.
    return {{"path", "/machine/peripheral/" + device_id + "/virtio-backend"}, {"queue", 0}};
}

std::string share_queue_command(const std::string& device_id) {
    return nlohmann::json{{"execute", SHARE_QUEUE_QUERY}, {"arguments", share_queue_arguments(device_id)}}
        .dump();
}

SHARE_QUEUE share_queue_state(const QMP_REPLY& reply, long long* used_index) {
    if (used_index) *used_index = reply.ok ? qmp_integer(reply.value, "used-idx", -1) : -1;
    if (!reply.ok) return reply.error_class == "CommandNotFound" ? SHARE_QUEUE::UNKNOWN : SHARE_QUEUE::BUSY;
    return qmp_integer(reply.value, "inuse", -1) == 0 ? SHARE_QUEUE::IDLE : SHARE_QUEUE::BUSY;
}

}  // namespace qemu
