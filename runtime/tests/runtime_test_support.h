#pragma once
// Test fixtures for the runtime: a scratch slot directory, the client's side of a real message
// segment (System V or mapped file), child processes that run the runtime, and verbs that
// read what the application left behind.

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/client_shm.h"
#include "tests/support/stderr_capture.h"

namespace runtime_test {

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Polls until `done` holds or `seconds` have passed; returns whether it held.
inline bool wait_until(const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A fresh slot directory, removed with everything in it at the end.
class SCRATCH_SLOT {
public:
    SCRATCH_SLOT() {
        char name[] = "/tmp/runtime-slot-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~SCRATCH_SLOT() {
        nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    SCRATCH_SLOT(const SCRATCH_SLOT&) = delete;
    SCRATCH_SLOT& operator=(const SCRATCH_SLOT&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string read(const std::string& name) const { return read_text_file(file(name)); }
    void write(const std::string& name, const std::string& text) const { write_text_file(file(name), text); }
    bool has(const std::string& name) const { return file_exists(file(name)); }

private:
    std::string path_;
};

// Runs the test body inside the slot directory and comes back to where the test started.
class INSIDE_SLOT {
public:
    explicit INSIDE_SLOT(const SCRATCH_SLOT& slot) {
        if (!getcwd(previous_, sizeof(previous_))) previous_[0] = 0;
        if (chdir(slot.path().c_str())) perror("chdir");
    }
    ~INSIDE_SLOT() {
        if (previous_[0] && chdir(previous_)) perror("chdir");
    }

private:
    char previous_[4096];
};

inline std::string init_data_xml(int shm_key, const std::string& extra = "") {
    return "<app_init_data>\n<shm_key>" + std::to_string(shm_key) + "</shm_key>\n" + extra +
           "</app_init_data>\n";
}

enum class SEGMENT_KIND { SYSTEM_V, MAPPED_FILE };

inline const char* kind_name(SEGMENT_KIND kind) {
    return kind == SEGMENT_KIND::SYSTEM_V ? "SystemV" : "MappedFile";
}

// The client's side of the message segment. A System V segment gets a fresh key and is removed
// at the end; a mapped file lives in the slot directory.
class CLIENT_SEGMENT {
public:
    CLIENT_SEGMENT(SEGMENT_KIND kind, const SCRATCH_SLOT& slot) : kind_(kind) {
        if (kind == SEGMENT_KIND::SYSTEM_V) {
            for (int attempt = 0; attempt < 100 && id_ < 0; ++attempt) {
                key_ = 0x52540000 + ((getpid() * 131 + attempt * 7919 + rand()) & 0xffff);
                id_ = shmget(key_, CLIENT_SHM_SIZE, IPC_CREAT | IPC_EXCL | 0600);
            }
            if (id_ >= 0) {
                void* address = shmat(id_, nullptr, 0);
                if (address != reinterpret_cast<void*>(-1)) shm_ = static_cast<CLIENT_SHM*>(address);
            }
        } else {
            key_ = -1;
            std::string path = slot.file(MMAP_FILE_NAME);
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0 && ftruncate(fd, CLIENT_SHM_SIZE) == 0) {
                void* address = mmap(nullptr, CLIENT_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                if (address != MAP_FAILED) shm_ = static_cast<CLIENT_SHM*>(address);
            }
            if (fd >= 0) close(fd);
        }
    }
    ~CLIENT_SEGMENT() {
        if (kind_ == SEGMENT_KIND::SYSTEM_V) {
            if (shm_) shmdt(shm_);
            if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
        } else if (shm_) {
            munmap(shm_, CLIENT_SHM_SIZE);
        }
    }
    CLIENT_SEGMENT(const CLIENT_SEGMENT&) = delete;
    CLIENT_SEGMENT& operator=(const CLIENT_SEGMENT&) = delete;

    bool ok() const { return shm_ != nullptr; }
    int key() const { return key_; }  // the shm_key to write into the init data
    CLIENT_SHM& shm() { return *shm_; }

private:
    SEGMENT_KIND kind_;
    int key_ = 0;
    int id_ = -1;
    CLIENT_SHM* shm_ = nullptr;
};

// Client verbs on one slot: place a message; take one ("EMPTY" when there is none).
inline bool client_send(SHM_CHANNEL& channel, const std::string& text) {
    return send_msg(channel, text.c_str());
}
inline std::string client_receive(SHM_CHANNEL& channel) {
    char buf[SHM_CHANNEL_SIZE];
    return get_msg(channel, buf) ? std::string(buf) : std::string("EMPTY");
}
inline bool slot_full(const SHM_CHANNEL& channel) { return channel.full.load() != 0; }

// A child process that runs `body` inside `dir`. When the body returns the child ends with 0;
// child_check ends it with 99 and a line on stderr, so the parent sees the failure.
inline pid_t start_child(const std::string& dir, const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str())) _exit(98);
        body();
        fflush(nullptr);
        _exit(0);
    }
    return pid;
}

inline void child_check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "child check failed: %s\n", what);
    fflush(nullptr);
    _exit(99);
}

// "exit N", "signal N", or "timeout" after killing a child that ran too long.
inline std::string wait_child(pid_t pid, double seconds = 60) {
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "timeout";
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "other";
}

inline std::string run_child(const std::string& dir, const std::function<void()>& body, double seconds = 60) {
    return wait_child(start_child(dir, body), seconds);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True when some line of `log` is the runtime's prefix "HH:MM:SS (pid): " followed by `text`.
inline bool has_runtime_line(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        auto digit = [&](size_t i) { return i < line.size() && isdigit((unsigned char)line[i]); };
        bool clock = digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) && line.size() > 10 &&
                     line[5] == ':' && digit(6) && digit(7);
        if (!clock || line.compare(8, 2, " (") != 0) continue;
        size_t i = 10;
        while (digit(i)) ++i;
        if (i == 10 || line.compare(i, 3, "): ") != 0) continue;
        if (line.substr(i + 3) == text) return true;
    }
    return false;
}

}  // namespace runtime_test
