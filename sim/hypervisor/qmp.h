// The QEMU machine protocol (QMP) commands to the control socket of a machine that runs under QEMU,
// through the product's QMP client (qemu/qmp_client.h): one connection per command, so
// VBoxManage invocations never hold the socket for long.
#pragma once
#include <string>

namespace sim {

struct QmpReply {
    bool ok = false;   // the command returned (no "error" member)
    std::string text;  // the reply line; for human-monitor-command the monitor's output, unescaped
};

// Connects to the socket at path (any length: long paths are reached from their folder), runs
// one command (a JSON object text) and waits at most timeout seconds for its reply. false when
// the socket cannot be reached or QEMU does not answer.
bool qmp_execute(const std::string& socket_path, const std::string& command, double timeout, QmpReply& reply);
// A human monitor command (savevm, delvm, ...) through QMP; reply.text is what the monitor printed.
bool qmp_monitor(const std::string& socket_path, const std::string& line, double timeout, QmpReply& reply);
// A text as a JSON string literal.
std::string json_string(const std::string& text);

}  // namespace sim
