// Diagnostics: standard error (and optionally standard output) redirected into files in the
// slot directory, archive copies, a crash handler that prints a stack trace, and traces.

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/runtime_state.h"

namespace {

constexpr int PATH_SIZE = 4096;
constexpr int MAX_FRAMES = 64;

struct DIAGNOSTIC_STATE {
    std::atomic<bool> set_up{false};
    DIAGNOSTIC_FLAGS flags = 0;
    char stdout_path[PATH_SIZE] = "";
    char stdout_old_path[PATH_SIZE] = "";
    char stderr_path[PATH_SIZE] = "";
    char stderr_old_path[PATH_SIZE] = "";
    double stderr_size = 0;
    double stdout_size = 0;
    double max_stdout_size = 2097152;
    double max_stderr_size = 2097152;
};

DIAGNOSTIC_STATE diag;
// Read by the crash handler; zarvo_exit stores its status here.
volatile sig_atomic_t crash_exit_status = 193;
// The descriptor the crash handler writes to, taken once the streams are set up.
volatile sig_atomic_t crash_output_fd = STDERR_FILENO;

bool has(DIAGNOSTIC_FLAGS bit) { return (diag.flags & bit) != 0; }

// dir + "/" + name + suffix, or name + suffix without a directory; a path too
// long for the buffer is cut, and false tells so.
bool set_path(char* out, const char* dir, const char* name, const char* suffix) {
    int length = dir[0] ? snprintf(out, PATH_SIZE, "%s/%s%s", dir, name, suffix)
                        : snprintf(out, PATH_SIZE, "%s%s", name, suffix);
    return length >= 0 && length < PATH_SIZE;
}

void make_paths(const char* stdout_name, const char* stderr_name) {
    char dir[PATH_SIZE] = "";
    if (has(DIAG_USE_HOME_DIR)) {
        const char* home = getenv("HOME");
        snprintf(dir, sizeof(dir), "%s/.ZARVO", home ? home : "");
        if (!zarvo_is_dir(dir)) zarvo_make_dir(dir);
    }
    set_path(diag.stdout_path, dir, stdout_name, ".txt");
    set_path(diag.stdout_old_path, dir, stdout_name, ".old");
    set_path(diag.stderr_path, dir, stderr_name, ".txt");
    set_path(diag.stderr_old_path, dir, stderr_name, ".old");
}

void install_crash_handler() {
    const int crash_signals[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};
    for (int sig : crash_signals) {
        struct sigaction action;
        if (sigaction(sig, nullptr, &action)) continue;
        if (action.sa_handler == SIG_IGN) continue;  // the caller chose to ignore it
        action.sa_handler = zarvo_catch_signal;
        sigaction(sig, &action, nullptr);
    }
    // The first backtrace loads its unwinder; do it now rather than inside a crash.
    void* frames[1];
    backtrace(frames, 1);
}

int init_diagnostics(DIAGNOSTIC_FLAGS flags, const char* stdout_name, const char* stderr_name) {
    if (diag.set_up) return E_INVALID_PARAM;
    diag.set_up = true;
    diag.flags = flags;
    diag.stdout_path[0] = diag.stdout_old_path[0] = 0;
    diag.stderr_path[0] = diag.stderr_old_path[0] = 0;
    if ((has(DIAG_REDIRECT_STDERR) && has(DIAG_OVERWRITE_STDERR)) ||
        (has(DIAG_REDIRECT_STDOUT) && has(DIAG_OVERWRITE_STDOUT))) {
        return E_INVALID_PARAM;
    }
    make_paths(stdout_name, stderr_name);
    // A missing file simply leaves nothing to archive.
    if (has(DIAG_ARCHIVE_STDERR)) zarvo_copy_file(diag.stderr_path, diag.stderr_old_path);
    if (has(DIAG_ARCHIVE_STDOUT)) zarvo_copy_file(diag.stdout_path, diag.stdout_old_path);

    if (has(DIAG_REDIRECT_STDERR) || has(DIAG_OVERWRITE_STDERR)) {
        bool append = has(DIAG_REDIRECT_STDERR);
        if (append) path_size(diag.stderr_path, diag.stderr_size);
        if (!freopen(diag.stderr_path, append ? "a" : "w", stderr)) return E_FOPEN;
        setbuf(stderr, nullptr);
    }
    if (has(DIAG_REDIRECT_STDOUT) || has(DIAG_OVERWRITE_STDOUT)) {
        bool append = has(DIAG_REDIRECT_STDOUT);
        if (append) path_size(diag.stdout_path, diag.stdout_size);
        if (!freopen(diag.stdout_path, append ? "a" : "w", stdout)) return E_FOPEN;
    }
    crash_output_fd = fileno(stderr);
    install_crash_handler();
    return 0;
}

void write_text(int fd, const char* text) {
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;  // nothing more can be done about a failing crash report
}

// The linker's symbol for the program's own ELF header, that is where the program was loaded.
extern "C" const char __ehdr_start[] __attribute__((weak, visibility("hidden")));

// A statically linked program's frames carry bare addresses, moved by a random load address:
// with this line a project can turn them into offsets into the program it shipped.
void write_load_address(int fd) {
    if (!__ehdr_start) return;
    uintptr_t address = reinterpret_cast<uintptr_t>(__ehdr_start);
    char hex[2 + 2 * sizeof(address) + 1];
    int n = sizeof(hex) - 1;
    hex[n] = '\n';
    do {
        hex[--n] = "0123456789abcdef"[address & 0xf];
        address >>= 4;
    } while (address && n > 2);
    hex[--n] = 'x';
    hex[--n] = '0';
    write_text(fd, "Program loaded at ");
    ssize_t ignored = write(fd, hex + n, sizeof(hex) - n);
    (void)ignored;
}

// Decimal digits of a positive count; nothing for 0, as the report has always shown.
void write_count(int fd, int count) {
    char digits[16];
    int n = 0;
    while (count > 0 && n < static_cast<int>(sizeof(digits))) {
        digits[sizeof(digits) - 1 - n] = static_cast<char>('0' + count % 10);
        count /= 10;
        ++n;
    }
    ssize_t ignored = write(fd, digits + sizeof(digits) - n, n);
    (void)ignored;
}

const char* signal_line(int sig) {
    switch (sig) {
        case SIGHUP:
            return "SIGHUP: terminal line hangup\n";
        case SIGINT:
            return "SIGINT: interrupt program\n";
        case SIGILL:
            return "SIGILL: illegal instruction\n";
        case SIGABRT:
            return "SIGABRT: abort called\n";
        case SIGBUS:
            return "SIGBUS: bus error\n";
        case SIGSEGV:
            return "SIGSEGV: segmentation violation\n";
        case SIGPIPE:
            return "SIGPIPE: write on a pipe with no reader\n";
        case SIGSYS:
            return "SIGSYS: system call given invalid argument\n";
        default:
            return nullptr;
    }
}

// Moves an oversized output file aside and starts it afresh.
int rotate_output(FILE* stream, const char* path, const char* old_path, double& size, bool unbuffered) {
    fflush(stream);
    zarvo_copy_file(path, old_path);
    size = 0;
    if (!freopen(path, "w", stream)) return E_FOPEN;
    if (unbuffered) setbuf(stream, nullptr);
    return 0;
}

}  // namespace

int zarvo_init_diagnostics(DIAGNOSTIC_FLAGS flags) { return init_diagnostics(flags, "stdout", "stderr"); }

int zarvo_init_graphics_diagnostics(DIAGNOSTIC_FLAGS flags) {
    return init_diagnostics(flags, "stdoutgfx", "stderrgfx");
}

bool zarvo_diagnostics_set_up() { return diag.set_up; }

void diagnostics_mark_not_set_up() { diag.set_up = false; }

void diagnostics_set_crash_exit_status(int status) { crash_exit_status = status; }

void zarvo_set_max_output_sizes(double stdout_limit, double stderr_limit) {
    if (stdout_limit) diag.max_stdout_size = stdout_limit;
    if (stderr_limit) diag.max_stderr_size = stderr_limit;
}

int zarvo_check_output_sizes() {
    if (has(DIAG_REDIRECT_STDERR) && diag.stderr_size > diag.max_stderr_size) {
        int rc = rotate_output(stderr, diag.stderr_path, diag.stderr_old_path, diag.stderr_size, true);
        if (rc) return rc;
    }
    if (has(DIAG_REDIRECT_STDOUT) && diag.stdout_size > diag.max_stdout_size) {
        int rc = rotate_output(stdout, diag.stdout_path, diag.stdout_old_path, diag.stdout_size, false);
        if (rc) return rc;
    }
    return 0;
}

int zarvo_trace(const char* format, ...) {
    if (!has(DIAG_TRACE_TO_STDERR) && !has(DIAG_TRACE_TO_STDOUT)) return 0;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    time_t now = time(nullptr);
    struct tm local;
    char when[64] = "";
    if (localtime_r(&now, &local)) asctime_r(&local, when);
    when[strcspn(when, "\r\n")] = 0;
    int written = 0;
    if (has(DIAG_TRACE_TO_STDERR)) {
        written = fprintf(stderr, "[%s] TRACE: %s\n", when, text);
        if (written > 0) diag.stderr_size += written;
    }
    if (has(DIAG_TRACE_TO_STDOUT)) {
        written = fprintf(stdout, "[%s] TRACE: %s\n", when, text);
        if (written > 0) diag.stdout_size += written;
    }
    return written;
}

void zarvo_catch_signal(int sig) {
    int fd = crash_output_fd;
    const char* line = signal_line(sig);
    if (line) {
        write_text(fd, line);
    } else {
        char unknown[64];
        snprintf(unknown, sizeof(unknown), "unknown signal %d\n", sig);
        write_text(fd, unknown);
    }
    if (sig == SIGHUP || sig == SIGPIPE) return;
    void* frames[MAX_FRAMES];
    int count = backtrace(frames, MAX_FRAMES);
    write_text(fd, "Stack trace (");
    write_count(fd, count);
    write_text(fd, " frames):\n");
    backtrace_symbols_fd(frames, count, fd);
    write_load_address(fd);
    write_text(fd, "\nExiting...\n");
    _exit(crash_exit_status);
}
