// A client of QEMU's machine protocol (QMP): JSON objects, one a line, over QEMU's control
// socket. One connection is kept open for as long as the caller likes, so that a state query
// costs one round trip and no process start; events QEMU sends in between (SHUTDOWN, STOP, ...)
// are kept for the caller. Every reply is matched to its command by an id, so a reply that came
// too late is never taken for the next command's. A line longer than 1 MiB, or nested deeper
// than 64 levels, is no message of QEMU's and is passed over.
//
// Depends on nothing but the C library and the header-only JSON library, so that the VBoxManage
// stand-in's QEMU machine uses the same client.
#ifndef VMHARBOR_QEMU_QMP_CLIENT_H
#define VMHARBOR_QEMU_QMP_CLIENT_H

#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qemu {

struct QMP_REPLY {
    bool ok = false;          // the command returned (the reply has "return", no "error")
    nlohmann::json value;     // the "return" value
    std::string error_class;  // of an error reply: its "class" ...
    std::string error_text;   // ... and its "desc"
    std::string line;         // the reply as QEMU sent it
};

class QMP_CLIENT {
public:
    QMP_CLIENT() = default;
    ~QMP_CLIENT();
    QMP_CLIENT(const QMP_CLIENT&) = delete;
    QMP_CLIENT& operator=(const QMP_CLIENT&) = delete;

    // Connects to the socket at path (a path longer than a socket address holds is reached
    // through its folder), reads QEMU's greeting and leaves the capabilities negotiation.
    // false when the socket cannot be reached or QEMU does not answer within timeout seconds.
    bool connect(const std::string& socket_path, double timeout);
    // The same over a stream socket already connected (taken over: closed by the client).
    bool attach(int fd, double timeout);
    bool connected() const { return fd_ >= 0; }
    void disconnect();
    // The last connection was ended by QEMU's side (QEMU closes it as it quits), not by this
    // client for a reply that did not come.
    bool closed_by_qemu() const { return closed_by_qemu_; }

    // Runs a command and waits at most timeout seconds for its reply. false when there is no
    // connection, it broke, or no reply came in time (the connection is closed then, as what it
    // would say next can no longer be trusted). An error reply is true with reply.ok false.
    bool execute(const std::string& command, const nlohmann::json& arguments, double timeout,
                 QMP_REPLY& reply);
    bool execute(const std::string& command, double timeout, QMP_REPLY& reply);
    // A human monitor command line (savevm, info ...) through QMP: output is what the monitor printed.
    bool human_monitor(const std::string& command_line, double timeout, std::string& output,
                       QMP_REPLY& reply);

    // Reads what QEMU has sent without waiting (at most 128 KiB a call): events are kept. false
    // once the connection is gone.
    bool read_available();
    // The events received so far (each the whole event object), oldest first, and forgets them.
    // The last 1000 are kept.
    std::vector<nlohmann::json> take_events();

private:
    bool send_line(const std::string& line);
    // One parsed message before the deadline; false on a broken connection or the deadline.
    bool next_message(double deadline, nlohmann::json& message, std::string& line);
    // The next whole line of what was read that is JSON; false when none is there.
    bool take_message(nlohmann::json& message, std::string& line);
    bool fill(double deadline);
    void keep_event(const nlohmann::json& event);

    int fd_ = -1;
    bool closed_by_qemu_ = false;
    std::string buffer_;
    long long next_id_ = 1;
    std::deque<nlohmann::json> events_;
};

// One command on a connection of its own, for callers that hold none (the stand-in's commands).
// command is the whole command object's text ({"execute": ..., "arguments": ...}).
bool qmp_execute_once(const std::string& socket_path, const std::string& command, double timeout,
                      QMP_REPLY& reply);

// A member of a QMP object read without trusting its type: the text of a string member, else
// empty; the value of an integer member, else fallback.
std::string qmp_text(const nlohmann::json& object, const char* key);
long long qmp_integer(const nlohmann::json& object, const char* key, long long fallback);

// The seconds of a monotonic clock.
double qmp_clock();

}  // namespace qemu

#endif  // VMHARBOR_QEMU_QMP_CLIENT_H
