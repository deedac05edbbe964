// The stand-in's QMP commands go through the product's QMP client, one connection per command.
#include "sim/hypervisor/qmp.h"

#include "qemu/qmp_client.h"

namespace sim {

std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool qmp_execute(const std::string& socket_path, const std::string& command, double timeout,
                 QmpReply& reply) {
    reply = QmpReply();
    qemu::QMP_REPLY answer;
    if (!qemu::qmp_execute_once(socket_path, command, timeout, answer)) return false;
    reply.ok = answer.ok;
    reply.text = answer.line;
    return true;
}

bool qmp_monitor(const std::string& socket_path, const std::string& line, double timeout, QmpReply& reply) {
    bool answered = qmp_execute(
        socket_path,
        "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":" + json_string(line) + "}}",
        timeout, reply);
    if (answered && reply.ok) {
        nlohmann::json message = nlohmann::json::parse(reply.text, nullptr, false);
        reply.text = message.is_object() && message.contains("return") && message["return"].is_string()
                         ? message["return"].get<std::string>()
                         : std::string();
    }
    return answered;
}

}  // namespace sim
