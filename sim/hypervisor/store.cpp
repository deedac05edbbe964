#include "sim/hypervisor/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "sim/hypervisor/files.h"

namespace sim {

int lock_home(const std::string& home) {
    // O_CLOEXEC: a VM process started under the lock must not inherit (and so keep) it.
    int fd = ::open((home + "/sim-state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void unlock_home(int fd) {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool load_state(const std::string& home, State& state, bool& created, std::string& problem) {
    std::string text;
    created = false;
    if (!read_whole_file(home + "/sim-state.txt", text)) {
        state = State();
        state.service_start_ms = now_ms();
        created = true;
        return true;
    }
    return parse_state(text, state, problem);
}

bool save_state(const std::string& home, const State& state) {
    return replace_file(home + "/sim-state.txt", format_state(state));
}

}  // namespace sim
