// Attaching the shared memory the client created.
#include "platform/errors.h"
#include "platform/shmem.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

int attach_shmem(int key, void** address) {
    // Size 0 and no flags: find the client's segment, never make one.
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0) {
        perror("shmget in attach_shmem");
        return E_SHMGET;
    }
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        perror("shmat");
        return E_SHMAT;
    }
    *address = p;
    return 0;
}

int attach_mapped_file(const char* path, void** address) {
    *address = nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return E_SHMGET;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || sb.st_size == 0) {
        close(fd);
        return E_SHMGET;
    }
    void* p = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the file's memory; the descriptor is not needed.
    close(fd);
    if (p == MAP_FAILED) return E_SHMGET;
    *address = p;
    return 0;
}
