#include "driver/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "job/wrapper_log.h"
#include "platform/errors.h"

namespace {

const char* const SHARED_DIR = "shared";
const size_t COPY_BLOCK_SIZE = 65536;

const char* kind_label(GUEST_FILE_KIND kind) {
    switch (kind) {
        case GUEST_FILE_KIND::COMPLETION:
            return "completion";
        case GUEST_FILE_KIND::TEMPORARY_EXIT:
            return "temporary-exit";
        case GUEST_FILE_KIND::FRACTION_DONE:
            return "fraction-done";
        case GUEST_FILE_KIND::TRICKLE:
            return "trickle trigger";
        case GUEST_FILE_KIND::UPLOAD:
            return "intermediate upload";
    }
    return "guest";
}

const char* what_it_is(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

// The loop looks at the same names every second: each finding is told once.
bool first_time(const std::string& key) {
    static std::set<std::string> told;
    return told.insert(key).second;
}

void report_not_regular(const std::string& name, GUEST_FILE_KIND kind, mode_t mode) {
    const char* what = what_it_is(mode);
    if (!first_time(name + '\n' + kind_label(kind) + '\n' + what)) return;
    wrapper_log("WARNING: shared/%s (%s file) is %s, not a regular file: ignored.", name.c_str(),
                kind_label(kind), what);
}

// A second hard link is another name of the same file, which may be a host
// file outside "shared": it is refused as a symbolic link is.
bool own_file(const struct stat& sb) { return S_ISREG(sb.st_mode) && sb.st_nlink == 1; }

void report_refused(const std::string& name, GUEST_FILE_KIND kind, const struct stat& sb) {
    if (!S_ISREG(sb.st_mode)) {
        report_not_regular(name, kind, sb.st_mode);
        return;
    }
    if (!first_time(name + '\n' + kind_label(kind) + "\nlinks")) return;
    wrapper_log("WARNING: shared/%s (%s file) has %lu hard links, not a file of its own: ignored.",
                name.c_str(), kind_label(kind), static_cast<unsigned long>(sb.st_nlink));
}

void report_cut(const std::string& name, GUEST_FILE_KIND kind, size_t max_bytes, bool from_end) {
    if (!first_time(name + '\n' + kind_label(kind) + "\ncut")) return;
    wrapper_log("WARNING: shared/%s (%s file) is larger than %zu bytes: only its %s %zu are read.",
                name.c_str(), kind_label(kind), max_bytes, from_end ? "last" : "first", max_bytes);
}

// The directory itself is the slot's own; opened without following a link all
// the same, and every name is then taken relative to it.
struct SHARED_DIR_FD {
    int fd;
    SHARED_DIR_FD() : fd(open(SHARED_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~SHARED_DIR_FD() {
        if (fd >= 0) close(fd);
    }
    SHARED_DIR_FD(const SHARED_DIR_FD&) = delete;
    SHARED_DIR_FD& operator=(const SHARED_DIR_FD&) = delete;
};

struct FD {
    int fd = -1;
    ~FD() {
        if (fd >= 0) close(fd);
    }
};

// Without O_NONBLOCK the open of a pipe would wait for a writer for good;
// without O_NOFOLLOW a link would lead to a host file or a device.
int open_regular(const SHARED_DIR_FD& dir, const std::string& name, GUEST_FILE_KIND kind, FD& file,
                 struct stat& sb) {
    if (dir.fd < 0) return E_NOT_FOUND;
    do {
        file.fd = openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return E_NOT_FOUND;
        struct stat link_sb;
        if (errno == ELOOP && fstatat(dir.fd, name.c_str(), &link_sb, AT_SYMLINK_NOFOLLOW) == 0) {
            report_not_regular(name, kind, link_sb.st_mode);
            return E_NOT_FOUND;
        }
        return E_OPEN;
    }
    if (fstat(file.fd, &sb) != 0) return E_OPEN;
    if (!own_file(sb)) {
        report_refused(name, kind, sb);
        return E_NOT_FOUND;
    }
    return 0;
}

// Fills out with up to size bytes from offset; false on a read error.
bool read_range(int fd, off_t offset, size_t size, std::string& out) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, &out[done], size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return true;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A new file only: a name the guest placed there first is removed, never opened.
int create_fresh(const SHARED_DIR_FD& dir, const std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
        unlinkat(dir.fd, name.c_str(), 0);
    }
    return -1;
}

int copy_contents(int in, int out) {
    char block[COPY_BLOCK_SIZE];
    for (;;) {
        ssize_t n = read(in, block, sizeof(block));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return E_FWRITE;
        if (n == 0) return 0;
        if (!write_all(out, block, static_cast<size_t>(n))) return E_FWRITE;
    }
}

}  // namespace

std::string shared_path(const std::string& name) { return std::string(SHARED_DIR) + "/" + name; }

int check_shared_name(const std::string& name) {
    // "x..y" stays inside: only the two dot names themselves lead elsewhere.
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        return E_BAD_FILENAME;
    }
    return 0;
}

bool shared_file_present(const std::string& name, GUEST_FILE_KIND kind) {
    if (name.empty()) return false;
    SHARED_DIR_FD dir;
    struct stat sb;
    if (dir.fd < 0 || fstatat(dir.fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (own_file(sb)) return true;
    report_refused(name, kind, sb);
    return false;
}

bool SHARED_FILE_STAMP::operator==(const SHARED_FILE_STAMP& other) const {
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           modified_seconds == other.modified_seconds && modified_nanoseconds == other.modified_nanoseconds;
}

SHARED_FILE_STAMP shared_file_stamp(const std::string& name) {
    SHARED_FILE_STAMP stamp;
    SHARED_DIR_FD dir;
    struct stat sb;
    if (name.empty() || dir.fd < 0 || fstatat(dir.fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
        return stamp;
    stamp.present = true;
    stamp.device = sb.st_dev;
    stamp.inode = sb.st_ino;
    stamp.size = sb.st_size;
    stamp.modified_seconds = sb.st_mtim.tv_sec;
    stamp.modified_nanoseconds = sb.st_mtim.tv_nsec;
    return stamp;
}

int read_shared_file(const std::string& name, GUEST_FILE_KIND kind, size_t max_bytes, bool from_end,
                     std::string& out, bool& cut) {
    out.clear();
    cut = false;
    SHARED_DIR_FD dir;
    FD file;
    struct stat sb;
    int rc = open_regular(dir, name, kind, file, sb);
    if (rc) return rc;
    // Compared as off_t: a size_t cannot hold the size of a huge file in a 32-bit build.
    off_t limit = static_cast<off_t>(max_bytes);
    cut = sb.st_size > limit;
    off_t offset = from_end && cut ? sb.st_size - limit : 0;
    if (!read_range(file.fd, offset, max_bytes, out)) return E_READ;
    // A trickle is never sent in part; its reader tells why it is not sent.
    if (cut && kind != GUEST_FILE_KIND::TRICKLE) report_cut(name, kind, max_bytes, from_end);
    return 0;
}

int remove_shared_file(const std::string& name) {
    SHARED_DIR_FD dir;
    if (dir.fd < 0) return 0;
    if (unlinkat(dir.fd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return E_UNLINK;
}

int copy_into_shared(const std::string& name) {
    SHARED_DIR_FD dir;
    if (dir.fd < 0) return E_FOPEN;
    struct stat existing;
    if (fstatat(dir.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && own_file(existing)) return 1;

    FD in;
    in.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat source;
    if (in.fd < 0 || fstat(in.fd, &source) != 0 || !S_ISREG(source.st_mode)) return E_FOPEN;
    // A dot name: the guest does not take it for the file itself while it is written.
    std::string temporary = ".vmharbor-copy-" + name;
    FD out;
    out.fd = create_fresh(dir, temporary, source.st_mode & 0777);
    if (out.fd < 0) return E_FOPEN;
    int rc = copy_contents(in.fd, out.fd);
    // The copy gets the source's owner and permissions where allowed.
    if (fchown(out.fd, source.st_uid, source.st_gid) != 0) {
        // Not every caller may change ownership; the copy stands without.
    }
    if (fchmod(out.fd, source.st_mode & 07777) != 0) {
        // As above.
    }
    int closing = close(out.fd);
    out.fd = -1;
    if (rc == 0 && closing != 0) rc = E_FWRITE;
    if (rc == 0 && renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) rc = E_RENAME;
    if (rc) unlinkat(dir.fd, temporary.c_str(), 0);
    return rc;
}
