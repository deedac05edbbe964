// Reading a whole file, or its head or tail, into a string.
#include "platform/errors.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A file that cannot be opened counts as missing when it cannot even be
// looked up, as a failed size query would say.
int open_failure(const char* path) {
    struct stat sb;
    return stat(path, &sb) != 0 ? E_NOT_FOUND : E_FOPEN;
}

// Reads up to size bytes at offset straight into out, which ends up holding
// exactly the bytes read (a read error keeps what came before it).
void read_into(int fd, std::string& out, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, &out[done], size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
}

}  // namespace

// The VM log's tails are read about twice a second for days: one descriptor,
// one positioned read into the string, and nothing allocated beyond what is read.
int read_file_string(const char* path, std::string& out, size_t max_len, bool tail) {
    out.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return open_failure(path);
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        close(fd);
        return E_FOPEN;
    }
    size_t size = static_cast<size_t>(sb.st_size);
    off_t offset = 0;
    if (max_len && size > max_len) {
        if (tail) offset = static_cast<off_t>(size - max_len);
        size = max_len;
    }
    try {
        out.resize(size);
    } catch (...) {  // no memory for it, or a size beyond what a string can hold
        close(fd);
        out.clear();
        return E_MALLOC;
    }
    // Every byte read is kept, NUL bytes included: log files can hold them.
    read_into(fd, out, size, offset);
    close(fd);
    return 0;
}
