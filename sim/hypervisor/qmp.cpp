/*
 * Sends one command to QEMU over its Unix socket and returns the reply as text. Each qmp_execute
 * call opens its own connection, reads the greeting, leaves negotiation mode with qmp_capabilities
 * and then sends the command, all under one deadline. The buffer passed between the reads keeps
 * bytes that arrived after a line's end, so it must live as long as the connection. qmp_monitor
 * wraps a monitor line into such a command and unpacks the string that comes back.
 */
#include "sim/hypervisor/qmp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/hypervisor/files.h"

namespace sim {

namespace {

// sockaddr_un holds about 100 bytes of path; a longer one is reached through its folder.
int connect_unix(const std::string& path) {
  std::string dir = dir_name(path), base = path.substr(path.rfind('/') + 1);
  // A path exactly as long as sun_path counts as too long already, because its ending zero needs a
  // byte.
  bool from_dir = path.size() >= sizeof(sockaddr_un::sun_path);
  const std::string& target = from_dir ? base : path;
  if (target.size() >= sizeof(sockaddr_un::sun_path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, target.c_str(), target.size());
  int here = -1;
  if (from_dir) {
    // The working directory belongs to the whole process, so the current one is held open here and
    // restored after connect.
    here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || ::chdir(dir.c_str()) != 0) {
      if (here >= 0) ::close(here);
      ::close(fd);
      return -1;
    }
  }
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (here >= 0) {
    if (::fchdir(here) != 0) rc = -1;  // the invocation must go on in its own directory
    ::close(here);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one line (without its line feed) before the deadline.
bool read_line(int fd, std::string& buffer, std::string& line, double deadline) {
  for (;;) {
    size_t eol = buffer.find('\n');
    if (eol != std::string::npos) {
      line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      return true;
    }
    double left = deadline - monotonic_seconds();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The added millisecond rounds up: with 0.4 ms left the cast gives 0, and poll would return at
    // once instead of waiting.
    int n = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

bool send_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
    // process.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The reply to a command: the next line that is not an asynchronous event.
bool read_reply(int fd, std::string& buffer, double deadline, std::string& line) {
  while (read_line(fd, buffer, line, deadline))
    if (line.find("\"event\"") == std::string::npos) return true;
  return false;
}

// The value of {"return": "<text>"} with its escapes undone.
std::string returned_string(const std::string& line) {
  size_t key = line.find("\"return\"");
  if (key == std::string::npos) return std::string();
  size_t q = line.find('"', line.find(':', key) + 1);
  if (q == std::string::npos) return std::string();
  std::string out;
  for (size_t i = q + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    char e = line[++i];
    if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 't') out += '\t';
    else if (e == 'u' && i + 4 < line.size()) {
      out += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16) & 0x7f);
      i += 4;
    } else out += e;
  }
  return out;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

bool qmp_execute(const std::string& socket_path, const std::string& command, double timeout, QmpReply& reply) {
  reply = QmpReply();
  double deadline = monotonic_seconds() + timeout;
  int fd = connect_unix(socket_path);
  if (fd < 0) return false;
  std::string buffer, line;
  // The order is fixed by the protocol: QEMU greets first and refuses other commands until the
  // capabilities are negotiated. The first step that fails skips the rest.
  bool answered = read_line(fd, buffer, line, deadline) &&  // the greeting
                  send_all(fd, "{\"execute\":\"qmp_capabilities\"}\n") && read_reply(fd, buffer, deadline, line) &&
                  send_all(fd, command + "\n") && read_reply(fd, buffer, deadline, line);
  ::close(fd);
  if (!answered) return false;
  // An error reply still returns true, so callers check both the return value and reply.ok.
  reply.ok = line.find("\"error\"") == std::string::npos;
  reply.text = line;
  return true;
}

bool qmp_monitor(const std::string& socket_path, const std::string& line, double timeout, QmpReply& reply) {
  bool answered = qmp_execute(socket_path,
                              "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":" +
                                  json_string(line) + "}}",
                              timeout, reply);
  // After an error reply.text stays the raw reply line, which callers show to the user.
  if (answered && reply.ok) reply.text = returned_string(reply.text);
  return answered;
}

}  // namespace sim
