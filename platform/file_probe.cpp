// Existence and type tests on paths.
#include "platform/errors.h"
#include "platform/files.h"

#include <sys/stat.h>

// Like the other probes here, this makes one system call and takes any failure as a no, so a path
// behind an unsearchable directory looks just like a missing one.
bool zarvo_path_exists(const char* path) {
    struct stat sb;
    return stat(path, &sb) == 0;
}

bool zarvo_is_dir(const char* path) {
    struct stat sb;
    return lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool path_is_symlink(const char* path) {
    struct stat sb;
    return lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode);
}

// size is written only on success.
int path_size(const char* path, double& size) {
    struct stat sb;
    if (stat(path, &sb) != 0) return E_NOT_FOUND;
    size = static_cast<double>(sb.st_size);
    return 0;
}
