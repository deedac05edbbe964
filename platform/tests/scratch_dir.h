// Test helpers: a private temporary directory removed at the end, and a way
// to run a check without root's power to read every file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class SCRATCH_DIR {
public:
    SCRATCH_DIR() {
        char tmpl[] = "/tmp/platform-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made ? made : "";
    }
    ~SCRATCH_DIR() {
        if (path_.empty()) return;
        // Child processes may have left files with any mode; root-free runs
        // still remove them because the directory tree is ours.
        nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    SCRATCH_DIR(const SCRATCH_DIR&) = delete;
    SCRATCH_DIR& operator=(const SCRATCH_DIR&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes text to name inside the directory and returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string p = file(name);
        FILE* f = fopen(p.c_str(), "wb");
        if (f) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        return p;
    }

private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        remove(p);
        return 0;
    }
    std::string path_;
};

// Runs check as a user without special file rights (in a child process
// when the tests run as root) and returns what it returned.
inline bool run_unprivileged(const std::function<bool()>& check) {
    if (geteuid() != 0) return check();
    pid_t pid = fork();
    if (pid == 0) {
        const uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
