// Opening files robustly and copying them with their ownership.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/procs.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int OPEN_RETRIES = 5;
constexpr size_t COPY_BLOCK_SIZE = 65536;

}  // namespace

FILE* zarvo_open_file(const char* path, const char* mode) {
    // A reader of a missing file learns that at once instead of waiting.
    if (strchr(mode, 'r') && !zarvo_path_exists(path)) return nullptr;

    // "e" opens the descriptor close-on-exec atomically, so a VBoxManage
    // command started by another thread in the meantime cannot inherit it.
    // Built on the stack: the timer thread opens files too and its periodic
    // work does not allocate.
    char cloexec_mode[16];
    int len = snprintf(cloexec_mode, sizeof(cloexec_mode), "%se", mode);
    if (len < 0 || len >= static_cast<int>(sizeof(cloexec_mode))) {
        copy_text_bounded(cloexec_mode, mode, sizeof(cloexec_mode));
    }
    FILE* f = fopen(path, cloexec_mode);
    for (int attempt = 0; !f && attempt < OPEN_RETRIES; ++attempt) {
        // Only an interrupted call is worth another try; the random pause
        // keeps two threads or processes from colliding again.
        int open_error = errno;
        zarvo_sleep(rand() / 2147483647.0);
        if (open_error != EINTR) return nullptr;
        f = fopen(path, cloexec_mode);
    }
    if (!f) return nullptr;
    fcntl(fileno(f), F_SETFD, FD_CLOEXEC);
    return f;
}

FILE* zarvo_open_regular_file(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat sb;
    // Reads of a regular file never block; the flag only kept the open of a
    // pipe from waiting, and is dropped for the stream's reads.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || fcntl(fd, F_SETFL, O_RDONLY) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

int zarvo_copy_file(const char* src, const char* dst) {
    FILE* in = zarvo_open_file(src, "r");
    if (!in) return E_FOPEN;
    FILE* out = zarvo_open_file(dst, "w");
    if (!out) {
        fclose(in);
        return E_FOPEN;
    }

    int rc = 0;
    char block[COPY_BLOCK_SIZE];
    for (;;) {
        size_t n = fread(block, 1, sizeof(block), in);
        if (n == 0) break;
        if (fwrite(block, 1, n, out) < n) {
            rc = E_FWRITE;
            break;
        }
    }
    fclose(in);
    // The last block may only reach the disk here; a full disk must not
    // pass for a finished copy.
    if (fclose(out) != 0 && rc == 0) rc = E_FWRITE;

    // The copy gets the owner and permissions of the data it holds: those of
    // the source file, or of the file a symbolic link source points to (a
    // link's own bits are rwxrwxrwx and would make the copy world-writable).
    // Not every caller may change ownership, so these failures do not fail
    // the copy.
    struct stat sb;
    if (stat(src, &sb) == 0) {
        int ignored = chown(dst, sb.st_uid, sb.st_gid);
        ignored = chmod(dst, sb.st_mode & 07777);
        (void)ignored;
    }
    return rc;
}
