// Creating and removing the message segment. A System V key is drawn at random and taken
// only when no segment holds it yet (IPC_EXCL), so parallel clients never share one.

#include "sim/client/message_segment.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

bool MESSAGE_SEGMENT::create(bool mapped, const std::string& slot_dir, std::string& error) {
    remove();
    mapped_ = mapped;
    if (mapped) {
        file_ = slot_dir + "/" + MMAP_FILE_NAME;
        int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, CLIENT_SHM_SIZE) != 0) {
            error = "cannot create " + file_ + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            unlink(file_.c_str());
            file_.clear();
            return false;
        }
        void* address = mmap(nullptr, CLIENT_SHM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (address == MAP_FAILED) {
            error = "cannot map " + file_ + ": " + strerror(errno);
            unlink(file_.c_str());
            file_.clear();
            return false;
        }
        key_ = -1;
        shm_ = static_cast<CLIENT_SHM*>(address);
    } else {
        std::random_device seed;
        std::mt19937 draw(seed() ^ static_cast<unsigned>(getpid()));
        std::uniform_int_distribution<int> keys(0x10000, 0x7ffffff0);
        for (int attempt = 0; attempt < 200 && id_ < 0; ++attempt) {
            key_ = keys(draw);
            id_ = shmget(key_, CLIENT_SHM_SIZE, IPC_CREAT | IPC_EXCL | 0600);
            if (id_ < 0 && errno != EEXIST) break;
        }
        if (id_ < 0) {
            error = std::string("cannot create a System V segment: ") + strerror(errno);
            return false;
        }
        void* address = shmat(id_, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            error = std::string("cannot attach the System V segment: ") + strerror(errno);
            shmctl(id_, IPC_RMID, nullptr);
            id_ = -1;
            return false;
        }
        shm_ = static_cast<CLIENT_SHM*>(address);
    }
    clear_channels();
    return true;
}

void MESSAGE_SEGMENT::clear_channels() {
    if (shm_) memset(static_cast<void*>(shm_), 0, CLIENT_SHM_SIZE);
}

bool MESSAGE_SEGMENT::remove() {
    bool gone = true;
    if (mapped_) {
        if (shm_) munmap(shm_, CLIENT_SHM_SIZE);
        if (!file_.empty() && unlink(file_.c_str()) != 0 && errno != ENOENT) gone = false;
        if (gone) file_.clear();
    } else {
        if (shm_) shmdt(shm_);
        if (id_ >= 0 && shmctl(id_, IPC_RMID, nullptr) != 0 && errno != EINVAL && errno != EIDRM) {
            gone = false;
        }
        if (gone) id_ = -1;
    }
    shm_ = nullptr;
    return gone;
}
