// A QEMU for the controller's tests that boots nothing: a process that looks like the task's QEMU
// (its command line names qemu-system and "-name <vm>", as the controller checks) and, in a
// thread of the test, QEMU's control socket answering each command as the test says. The
// controller takes it for a QEMU of an earlier process of the task, so that its waits and
// decisions can be run against a fake clock.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace test_qemu {

// A reply's text (without id) for a command: {"return": ...} or {"error": ...}; empty: no answer.
// Lines before it that are events ({"event": ...}) are sent as they are, and a line "close" ends
// the connection there, as QEMU does when it quits.
using ANSWER = std::function<std::string(const std::string& command, const nlohmann::json& arguments)>;

class SCRIPTED_QEMU {
public:
    // The process looks like "qemu-system-x86_64 -name <vm_name>"; the socket is made at
    // socket_path (in an existing folder) and answers with answer.
    SCRIPTED_QEMU(const std::string& vm_name, const std::string& socket_path, ANSWER answer)
        : answer_(std::move(answer)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", "while sleep 1; do :; done", "qemu-system-x86_64", "-name",
                    vm_name.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the program runs, the process is this one's copy.
        for (int i = 0; i < 500 && command_line().find("qemu-system") == std::string::npos; ++i)
            ::usleep(2000);
        EXPECT_NE(command_line().find("qemu-system"), std::string::npos);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        EXPECT_LT(socket_path.size(), sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
        ::unlink(socket_path.c_str());
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(listen_fd_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~SCRIPTED_QEMU() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
        end();
    }

    int pid() const { return pid_; }
    // Ends the process (as QEMU ends after "quit"); the socket stays.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // How often a command came.
    int count(const std::string& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[command];
    }

private:
    std::string command_line() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            talk(fd);
            ::close(fd);
        }
    }
    void talk(int fd) {
        say(fd,
            "{\"QMP\": {\"version\": {\"qemu\": {\"micro\": 0, \"minor\": 2, \"major\": 7}}, "
            "\"capabilities\": []}}\n");
        std::string buffer;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char chunk[4096];
            ssize_t got = ::read(fd, chunk, sizeof(chunk));
            if (got <= 0) return;
            buffer.append(chunk, static_cast<size_t>(got));
            size_t eol;
            while ((eol = buffer.find('\n')) != std::string::npos) {
                nlohmann::json request = nlohmann::json::parse(buffer.substr(0, eol), nullptr, false);
                buffer.erase(0, eol + 1);
                if (!request.is_object()) continue;
                std::string command = request.value("execute", std::string());
                nlohmann::json arguments =
                    request.contains("arguments") ? request["arguments"] : nlohmann::json();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++counts_[command];
                }
                std::string text =
                    command == "qmp_capabilities" ? "{\"return\": {}}" : answer_(command, arguments);
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);) {
                    if (line == "close") return;
                    if (line.empty()) continue;
                    nlohmann::json message = nlohmann::json::parse(line);
                    if (!message.contains("event"))
                        message["id"] = request.contains("id") ? request["id"] : nlohmann::json();
                    say(fd, message.dump() + "\n");
                }
            }
        }
    }
    static void say(int fd, const std::string& text) {
        EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    ANSWER answer_;
    int pid_ = -1;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
};

}  // namespace test_qemu
