// Hard disk images carry their UUID in the file, as VirtualBox's image formats do, so a copy of
// an image has the same UUID as the original. The stand-in keeps it in the file's last line,
// "#sim-uuid <uuid>" (a comment to the guest language). Real images that boot under QEMU are left
// as they are: they get a new UUID at every opening, as DVD and floppy images do.
#include <fcntl.h>
#include <unistd.h>

#include "sim/hypervisor/commands.h"
#include "sim/hypervisor/files.h"
#include "sim/hypervisor/qemu_machine.h"

namespace sim {

namespace {

const std::string kRecord = "#sim-uuid ";
const long kTail = 4096;

// The file's last bytes, with the offset they start at.
bool read_tail(const std::string& path, std::string& tail, long long& offset) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    long long size = ::lseek(fd, 0, SEEK_END);
    offset = size > kTail ? size - kTail : 0;
    tail.assign(static_cast<size_t>(size - offset), '\0');
    ssize_t n = size > offset ? ::pread(fd, &tail[0], tail.size(), offset) : 0;
    ::close(fd);
    if (n < 0) return false;
    tail.resize(static_cast<size_t>(n));
    return true;
}

// Where the record that ends the tail starts, npos when the file does not end with one.
size_t record_at(const std::string& tail, long long offset) {
    if (tail.empty() || tail.back() != '\n') return std::string::npos;
    size_t line = tail.rfind('\n', tail.size() - 2);
    line = line == std::string::npos ? (offset == 0 ? 0 : std::string::npos) : line + 1;
    if (line == std::string::npos || tail.compare(line, kRecord.size(), kRecord) != 0)
        return std::string::npos;
    return line;
}

bool keeps_uuid(const std::string& path) { return image_format(path).empty(); }

}  // namespace

bool write_image_uuid(const std::string& path, const std::string& uuid) {
    if (!keeps_uuid(path)) return true;
    std::string tail;
    long long offset = 0;
    if (!read_tail(path, tail, offset)) return false;
    size_t at = record_at(tail, offset);
    std::string line = kRecord + uuid + "\n";
    if (at != std::string::npos) {
        if (::truncate(path.c_str(), offset + static_cast<long long>(at)) != 0) return false;
    } else if (!tail.empty() && tail.back() != '\n') {
        line = "\n" + line;
    }
    return append_to_file(path, line);
}

std::string image_uuid(const std::string& path, const std::string& fallback) {
    if (!keeps_uuid(path)) return fallback;
    std::string tail;
    long long offset = 0;
    if (!read_tail(path, tail, offset)) return std::string();
    size_t at = record_at(tail, offset);
    if (at == std::string::npos) {
        // Every real image has one; a file written by a test gets one on first use.
        return write_image_uuid(path, fallback) ? fallback : std::string();
    }
    return tail.substr(at + kRecord.size(), tail.size() - 1 - at - kRecord.size());
}

std::string uuid_mismatch(const Session& s, const Medium& m) {
    if (m.kind != "hdd" || !path_exists(m.path)) return std::string();
    // A file without a record (rewritten by a test) takes the registered UUID.
    std::string in_file = image_uuid(m.path, m.uuid);
    if (in_file.empty() || in_file == m.uuid) return std::string();
    return "UUID {" + in_file + "} of the medium '" + m.path + "' does not match the value {" + m.uuid +
           "} stored in the media registry ('" + s.home + "/VirtualBox.xml')";
}

}  // namespace sim
