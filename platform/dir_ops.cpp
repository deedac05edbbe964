// Directories, removal with retries and absolute paths.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/procs.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

char zarvo_failed_file[FAILED_FILE_SIZE];

namespace {

constexpr double REMOVE_PATIENCE_SECONDS = 5;
constexpr mode_t SLOT_DIR_MODE = 0771;

}  // namespace

int zarvo_make_dir(const char* path) {
    if (zarvo_is_dir(path)) return 0;
    if (mkdir(path, SLOT_DIR_MODE) != 0) return E_MKDIR;
    // Set the mode explicitly instead of clearing the umask: the umask is
    // process-wide and the timer thread may be creating files meanwhile.
    chmod(path, SLOT_DIR_MODE);
    return 0;
}

int zarvo_remove_file(const char* path) {
    if (!zarvo_path_exists(path)) return 0;
    if (unlink(path) == 0) return 0;

    // A file still open elsewhere or a busy file system often clears within
    // seconds; random pauses keep competing removers apart.
    double start = wall_time();
    for (;;) {
        zarvo_sleep(2.0 * rand() / 2147483647.0);
        if (unlink(path) == 0) return 0;
        if (wall_time() >= start + REMOVE_PATIENCE_SECONDS) {
            copy_text_bounded(zarvo_failed_file, path, sizeof(zarvo_failed_file));
            return E_UNLINK;
        }
    }
}

int absolute_path(const char* relative, char* out) {
    if (!getcwd(out, ABSOLUTE_PATH_SIZE)) {
        out[0] = 0;
        return E_NOT_FOUND;
    }
    if (!relative[0]) return 0;
    append_text_bounded(out, "/", ABSOLUTE_PATH_SIZE);
    size_t len = append_text_bounded(out, relative, ABSOLUTE_PATH_SIZE);
    return len >= ABSOLUTE_PATH_SIZE ? E_BUFFER_OVERFLOW : 0;
}

DIR_READER::DIR_READER(const std::string& dir_path) : dir(opendir(dir_path.c_str())) {}

DIR_READER::~DIR_READER() {
    if (dir) closedir(static_cast<DIR*>(dir));
}

bool DIR_READER::next(std::string& name) {
    if (!dir) return false;
    while (struct dirent* entry = readdir(static_cast<DIR*>(dir))) {
        // Skips ".", ".." and hidden files alike.
        if (entry->d_name[0] == '.') continue;
        name = entry->d_name;
        return true;
    }
    return false;
}
