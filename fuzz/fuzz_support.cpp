/*
 * Gives each fuzz process one scratch directory and puts inputs into it as files. The directory is
 * entered once and kept for later inputs, so files stay until a target overwrites or removes them.
 * Relative paths resolve against it, so a target enters it before writing. Setup and write
 * failures end the process through fuzz_property_failed.
 */
#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>

namespace {

// Empty until the directory has been entered, which also marks the setup as still to be done.
std::string private_directory;

// Returns 0 even if the removal fails, because any other value would stop the nftw walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

void remove_private_directory() {
    if (private_directory.empty()) return;
    // Leave it before removing it, so nothing keeps using a deleted cwd.
    if (chdir("/") == 0) nftw(private_directory.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// For "shared/report" this creates "shared" only. A directory left by an earlier input is accepted
// through EEXIST.
void make_parent_directories(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (!parent.empty() && mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            fuzz_property_failed("cannot create the input's directory");
        }
    }
}

}  // namespace

const std::string& enter_private_directory() {
    if (!private_directory.empty()) return private_directory;
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vmharbor-fuzz.XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(&pattern[0])) fuzz_property_failed("mkdtemp failed");
    if (chdir(pattern.c_str()) != 0) fuzz_property_failed("chdir to the private directory failed");
    private_directory = pattern;
    atexit(remove_private_directory);
    return private_directory;
}

void write_input_file(const std::string& path, const uint8_t* data, size_t size) {
    make_parent_directories(path);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fuzz_property_failed("cannot create the input file");
    // An empty input skips fwrite, so data may be null when size is 0.
    bool written = size == 0 || fwrite(data, 1, size, f) == size;
    // fclose comes first in the condition, so the file is closed even after a short write, and
    // errors in flushing are noticed.
    if (fclose(f) != 0 || !written) fuzz_property_failed("cannot write the input file");
}

void remove_input_file(const std::string& path) { remove(path.c_str()); }

void fuzz_property_failed(const char* what) {
    fprintf(stderr, "fuzz property failed: %s\n", what);
    abort();
}
