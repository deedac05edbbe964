// File-system helpers: existence tests, retrying open, copy, directories,
// retrying removal, the slot's advisory lock, directory listing, whole-file
// reads and soft-link files.
//
// Relative paths are relative to the working directory (the slot
// directory). Nothing here prints; failures come back as error codes
// (platform/errors.h). Every descriptor opened here is close-on-exec, so no
// VBoxManage child inherits it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

constexpr size_t FAILED_FILE_SIZE = 4096;

// Path of the last file that zarvo_remove_file gave up on (diagnostics).
extern char zarvo_failed_file[FAILED_FILE_SIZE];

// True if stat() succeeds: a link counts by its target, a dangling link
// does not exist.
bool zarvo_path_exists(const char* path);
// True for a directory itself; a link to a directory is not one.
bool zarvo_is_dir(const char* path);
bool path_is_symlink(const char* path);
// 0 and the size in bytes of the file (of a link's target), or E_NOT_FOUND.
int path_size(const char* path, double& size);

// fopen() that retries interrupted calls, with close-on-exec set. A mode
// containing 'r' on a missing path gives null at once.
FILE* zarvo_open_file(const char* path, const char* mode);
// A regular file (or a link to one) opened for reading, with close-on-exec
// set; null for anything else. A named pipe is not waited on: opening one
// without a writer would block for good.
FILE* zarvo_open_regular_file(const char* path);
// 0, E_FOPEN or E_FWRITE. The copy takes the source's owner, group and
// permission bits where allowed.
int zarvo_copy_file(const char* src, const char* dst);
// 0 if the directory exists or was made (mode 0771 whatever the umask),
// else E_MKDIR.
int zarvo_make_dir(const char* path);
// 0 when the file is gone (also when it never existed). Retries for about
// 5 seconds, then records the path in zarvo_failed_file and gives E_UNLINK.
int zarvo_remove_file(const char* path);

// Advisory whole-file write lock that keeps a second process of the same
// task out of the slot. The kernel drops the lock when the process ends.
struct SLOT_LOCK {
    int fd = -1;
    bool locked = false;

    SLOT_LOCK() = default;
    SLOT_LOCK(const SLOT_LOCK&) = delete;
    SLOT_LOCK& operator=(const SLOT_LOCK&) = delete;
    // Closes the descriptor, leaving the file in place.
    ~SLOT_LOCK();

    // 0, E_OPEN when the file cannot be opened, E_FCNTL when another
    // process holds the lock (the descriptor stays open for a retry).
    int lock(const char* path);
    // Closes the descriptor and removes the file. Always 0.
    int unlock(const char* path);
};

constexpr size_t ABSOLUTE_PATH_SIZE = 4096;

// out (ABSOLUTE_PATH_SIZE bytes) = working directory + "/" + relative, or
// just the working directory when relative is empty. 0, E_NOT_FOUND when the
// working directory cannot be read (out empty), E_BUFFER_OVERFLOW when the
// path was cut.
int absolute_path(const char* relative, char* out);

// Lists a directory's entries, skipping every name that begins with '.'.
struct DIR_READER {
    explicit DIR_READER(const std::string& dir_path);
    DIR_READER(const DIR_READER&) = delete;
    DIR_READER& operator=(const DIR_READER&) = delete;
    ~DIR_READER();

    // true and the next name; false at the end or when the directory could
    // not be opened.
    bool next(std::string& name);

    void* dir = nullptr;  // the open DIR stream, null when opening failed
};

// Reads a whole file into out. With max_len nonzero and a larger file only
// max_len bytes are read: the last ones with tail set, else the first ones.
// 0, E_NOT_FOUND, E_FOPEN or E_MALLOC.
int read_file_string(const char* path, std::string& out, size_t max_len = 0, bool tail = false);
