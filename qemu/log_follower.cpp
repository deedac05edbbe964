#include "qemu/log_follower.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qemu {

LOG_FOLLOWER::~LOG_FOLLOWER() { stop(); }

void LOG_FOLLOWER::follow(const std::string& path, long long offset) {
    stop();
    path_ = path;
    offset_ = offset > 0 ? offset : 0;
}

void LOG_FOLLOWER::stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    partial_.clear();
}

size_t LOG_FOLLOWER::read_new(size_t max_bytes) {
    if (fd_ < 0) {
        if (path_.empty()) return 0;
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return 0;
    }
    if (buffer_.size() < max_bytes) buffer_.resize(max_bytes);
    ssize_t n;
    do {
        n = ::pread(fd_, buffer_.data(), max_bytes, offset_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    offset_ += n;
    return static_cast<size_t>(n);
}

}  // namespace qemu
