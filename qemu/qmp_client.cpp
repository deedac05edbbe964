#include "qemu/qmp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qemu {

namespace {

const size_t kMostLine = 1024 * 1024;  // a longer line is no QMP message of ours
// QEMU's messages nest a few levels (a disk's chain of backing files is the deepest); a line
// nested deeper is no message of ours either, and a copy of it would recurse as deep as it nests.
const int kMostDepth = 64;
const int kMostChunks = 16;       // read by one read_available: 128 KiB
const size_t kMostEvents = 1000;  // kept until taken; the oldest go first

// A socket address for path: as it is when it fits, else through an open descriptor of its
// folder (/proc/self/fd/N/name), so that no working directory has to change. The socket does
// not block: a QEMU that takes no connection (its queue of them full) is tried again until the
// deadline, and a QEMU that reads nothing cannot hold a command's sending.
int connect_unix(const std::string& path, double deadline) {
    std::string target = path;
    int dir_fd = -1;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        if (dir.empty()) dir = "/";
        dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) return -1;
        target = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + path.substr(slash + 1);
    }
    int fd = -1;
    if (target.size() < sizeof(sockaddr_un::sun_path))
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, target.c_str(), target.size());
        int rc;
        for (;;) {
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            if (rc == 0 || errno == EINTR) {
                if (rc == 0) break;
                continue;
            }
            if (errno != EAGAIN || qmp_clock() >= deadline) break;
            ::poll(nullptr, 0, 10);
        }
        if (rc != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (dir_fd >= 0) ::close(dir_fd);
    return fd;
}

bool nested_too_deep(const std::string& line) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : line) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMostDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string qmp_text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::string();
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::string();
    return found->get<std::string>();
}

long long qmp_integer(const nlohmann::json& object, const char* key, long long fallback) {
    if (!object.is_object()) return fallback;
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return fallback;
    return found->get<long long>();
}

double qmp_clock() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

QMP_CLIENT::~QMP_CLIENT() { disconnect(); }

void QMP_CLIENT::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

bool QMP_CLIENT::connect(const std::string& socket_path, double timeout) {
    disconnect();
    closed_by_qemu_ = false;
    double deadline = qmp_clock() + timeout;
    int fd = connect_unix(socket_path, deadline);
    if (fd < 0) return false;
    return attach(fd, std::max(0.0, deadline - qmp_clock()));
}

bool QMP_CLIENT::attach(int fd, double timeout) {
    disconnect();
    closed_by_qemu_ = false;
    double deadline = qmp_clock() + timeout;
    fd_ = fd;
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        disconnect();
        return false;
    }
    nlohmann::json message;
    std::string line;
    // The greeting names the protocol; anything else is not QEMU.
    if (!next_message(deadline, message, line) || !message.is_object() || !message.contains("QMP")) {
        disconnect();
        return false;
    }
    QMP_REPLY reply;
    if (!execute("qmp_capabilities", std::max(0.0, deadline - qmp_clock()), reply) || !reply.ok) {
        disconnect();
        return false;
    }
    return true;
}

bool QMP_CLIENT::send_line(const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_by_qemu_ = n < 0 && (errno == EPIPE || errno == ECONNRESET);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool QMP_CLIENT::fill(double deadline) {
    for (;;) {
        double left = deadline - qmp_clock();
        int wait_ms = left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, wait_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char chunk[8192];
        ssize_t got = ::read(fd_, chunk, sizeof(chunk));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            closed_by_qemu_ = got == 0 || errno == ECONNRESET;
            disconnect();
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

bool QMP_CLIENT::take_message(nlohmann::json& message, std::string& line) {
    for (;;) {
        size_t eol = buffer_.find('\n');
        if (eol == std::string::npos) break;
        line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || nested_too_deep(line)) continue;
        message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_discarded()) continue;  // not JSON: nothing a command waits for
        return true;
    }
    if (buffer_.size() > kMostLine) disconnect();
    return false;
}

bool QMP_CLIENT::next_message(double deadline, nlohmann::json& message, std::string& line) {
    // One look at the socket after the deadline, not more: a QEMU that talks without end must
    // not hold the caller.
    for (bool last_look = false; fd_ >= 0;) {
        if (take_message(message, line)) return true;
        if (fd_ < 0 || last_look) return false;
        last_look = qmp_clock() >= deadline;
        if (!fill(deadline)) return false;
    }
    return false;
}

void QMP_CLIENT::keep_event(const nlohmann::json& event) {
    if (events_.size() >= kMostEvents) events_.pop_front();
    events_.push_back(event);
}

bool QMP_CLIENT::execute(const std::string& command, const nlohmann::json& arguments, double timeout,
                         QMP_REPLY& reply) {
    reply = QMP_REPLY();
    if (fd_ < 0) return false;
    double deadline = qmp_clock() + timeout;
    long long id = next_id_++;
    nlohmann::json request = {{"execute", command}, {"id", id}};
    if (arguments.is_object() && !arguments.empty()) request["arguments"] = arguments;
    if (!send_line(request.dump() + "\n")) {
        disconnect();
        return false;
    }
    nlohmann::json message;
    std::string line;
    for (;;) {
        if (!next_message(deadline, message, line)) {
            disconnect();  // a reply may still come; it must not answer the next command
            return false;
        }
        auto found = message.is_object() ? message.find("id") : message.end();
        bool ours = message.is_object() && !message.contains("event") && found != message.end() &&
                    found->is_number_integer() && found->get<long long>() == id;
        if (!ours) {
            if (message.is_object() && message.contains("event")) keep_event(message);
            // What is not the reply counts against the command's time like silence does.
            if (qmp_clock() > deadline) {
                disconnect();
                return false;
            }
            continue;
        }
        reply.line = line;
        auto returned = message.find("return");
        auto error = message.find("error");
        if (error != message.end()) {
            reply.error_class = qmp_text(*error, "class");
            reply.error_text = qmp_text(*error, "desc");
            return true;
        }
        if (returned != message.end()) {
            reply.ok = true;
            reply.value = *returned;
        }
        return true;
    }
}

bool QMP_CLIENT::execute(const std::string& command, double timeout, QMP_REPLY& reply) {
    return execute(command, nlohmann::json::object(), timeout, reply);
}

bool QMP_CLIENT::human_monitor(const std::string& command_line, double timeout, std::string& output,
                               QMP_REPLY& reply) {
    output.clear();
    if (!execute("human-monitor-command", {{"command-line", command_line}}, timeout, reply)) return false;
    if (reply.ok && reply.value.is_string()) output = reply.value.get<std::string>();
    return true;
}

bool QMP_CLIENT::read_available() {
    if (fd_ < 0) return false;
    // What has come, within a bound: a QEMU that writes without end is read a part at a time.
    for (int chunk = 0; chunk < kMostChunks && fill(0); ++chunk) {
    }
    nlohmann::json message;
    std::string line;
    while (take_message(message, line)) {
        if (message.is_object() && message.contains("event")) keep_event(message);
    }
    return fd_ >= 0;
}

std::vector<nlohmann::json> QMP_CLIENT::take_events() {
    std::vector<nlohmann::json> taken(std::make_move_iterator(events_.begin()),
                                      std::make_move_iterator(events_.end()));
    events_.clear();
    return taken;
}

bool qmp_execute_once(const std::string& socket_path, const std::string& command, double timeout,
                      QMP_REPLY& reply) {
    reply = QMP_REPLY();
    nlohmann::json request = nlohmann::json::parse(command, nullptr, false);
    if (!request.is_object() || !request.contains("execute") || !request["execute"].is_string()) return false;
    double deadline = qmp_clock() + timeout;
    QMP_CLIENT client;
    if (!client.connect(socket_path, timeout)) return false;
    nlohmann::json arguments =
        request.contains("arguments") ? request["arguments"] : nlohmann::json::object();
    return client.execute(request["execute"].get<std::string>(), arguments,
                          std::max(0.0, deadline - qmp_clock()), reply);
}

}  // namespace qemu
