// A log file that another process appends to (the guest's serial console, QEMU's own messages),
// followed from where the last look ended. The file stays open between looks and a look is one
// read into a buffer kept for it: a monitoring pass where nothing was written costs one system
// call, and nothing is read or allocated again.
#ifndef VMHARBOR_QEMU_LOG_FOLLOWER_H
#define VMHARBOR_QEMU_LOG_FOLLOWER_H

#include <cstddef>
#include <string>
#include <vector>

namespace qemu {

class LOG_FOLLOWER {
public:
    LOG_FOLLOWER() = default;
    ~LOG_FOLLOWER();
    LOG_FOLLOWER(const LOG_FOLLOWER&) = delete;
    LOG_FOLLOWER& operator=(const LOG_FOLLOWER&) = delete;

    // From now on follows path from byte offset on; a file not there yet is opened once it is.
    // A line left unfinished by the file followed before is dropped.
    void follow(const std::string& path, long long offset);
    // Stops following: the next look finds nothing.
    void stop();

    // Hands each whole line written since the last look to take (without its newline), at most
    // max_bytes of the file a look; a line that never ends is handed on in pieces of
    // kLongestLine. True when the file had new bytes.
    template <typename F>
    bool take_lines(F take, size_t max_bytes = 65536) {
        size_t n = read_new(max_bytes);
        if (n == 0) return false;
        partial_.append(buffer_.data(), n);
        size_t start = 0, eol;
        while ((eol = partial_.find('\n', start)) != std::string::npos) {
            take(partial_.substr(start, eol - start));
            start = eol + 1;
        }
        partial_.erase(0, start);
        if (partial_.size() > kLongestLine) {
            take(partial_);
            partial_.clear();
        }
        return true;
    }

    long long offset() const { return offset_; }

    static const size_t kLongestLine = 4096;

private:
    size_t read_new(size_t max_bytes);

    std::string path_;
    int fd_ = -1;
    long long offset_ = 0;
    std::vector<char> buffer_;
    std::string partial_;
};

}  // namespace qemu

#endif  // VMHARBOR_QEMU_LOG_FOLLOWER_H
