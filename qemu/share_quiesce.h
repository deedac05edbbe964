// Whether QEMU may save the VM now without breaking the guest's shared folder. A save that falls
// inside one of the guest's exchanges leaves the restored guest hung: the restored QEMU prints
// "Failed to encode VirtFS reply type ..." and the guest never moves again. QEMU refuses a save
// itself only while the share is mounted (from the guest's attach to its last clunk); a request in
// flight, and the moment between the guest's version handshake and its attach, it lets through,
// since the 9p server's state is not part of what it saves. QEMU 7.0 and later tell how many
// requests the device's virtqueue holds and how many it has answered so far
// (x-query-virtio-queue-status): a save is safe with the guest stopped, no request in flight, and
// no request answered since a look taken a while of the guest's running before (a mount is one
// quick burst of requests, so a quiet while means no exchange is under way).
// Both the QEMU controller and the VBoxManage stand-in's QEMU machine ask this way.
#ifndef VMHARBOR_QEMU_SHARE_QUIESCE_H
#define VMHARBOR_QEMU_SHARE_QUIESCE_H

#include <string>

#include <nlohmann/json.hpp>

#include "qemu/qmp_client.h"

namespace qemu {

enum class SHARE_QUEUE {
    IDLE,     // no request in flight: a save keeps the share working
    BUSY,     // a request is in flight: no save now
    UNKNOWN,  // this QEMU cannot tell (older than 7.0): taken at its word that it may save
};

// The QMP command that asks, for the 9p device with QEMU id device_id (-device
// virtio-9p-pci,id=<device_id>,...), and its arguments.
constexpr const char* SHARE_QUEUE_QUERY = "x-query-virtio-queue-status";
nlohmann::json share_queue_arguments(const std::string& device_id);
// The same as one command object's text, for a connection of its own (qmp_execute_once).
std::string share_queue_command(const std::string& device_id);

// What the reply to that command says; used_index, when given, receives the count of requests
// answered so far (its "used-idx", -1 when the reply has none). An error reply other than "no such
// command" is BUSY: what QEMU cannot answer is not taken for quiet.
SHARE_QUEUE share_queue_state(const QMP_REPLY& reply, long long* used_index = nullptr);

}  // namespace qemu

#endif  // VMHARBOR_QEMU_SHARE_QUIESCE_H
