// The slot's advisory lock file.
#include "platform/errors.h"
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

SLOT_LOCK::~SLOT_LOCK() {
    if (fd >= 0) close(fd);
}

int SLOT_LOCK::lock(const char* path) {
    if (fd < 0) {
        // Close-on-exec: a VBoxManage child that kept this descriptor would
        // not hold the lock, but would keep the file open after we are gone.
        fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0664);
        if (fd < 0) return E_OPEN;
    }
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;  // the whole file, however it grows
    // The descriptor stays open on failure, so a later call only retries
    // the lock.
    if (fcntl(fd, F_SETLK, &request) == -1) return E_FCNTL;
    locked = true;
    return 0;
}

int SLOT_LOCK::unlock(const char* path) {
    if (fd >= 0) close(fd);
    fd = -1;
    // A lock file left behind is harmless: the next process locks it anew.
    zarvo_remove_file(path);
    locked = false;
    return 0;
}
