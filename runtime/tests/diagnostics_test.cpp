// Diagnostics in child processes: stderr redirected into the slot, the crash handler's report
// and exit status, and the signals it leaves alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "runtime/runtime_state.h"
#include "runtime/tests/runtime_test_support.h"

using namespace runtime_test;

namespace {

// A real segmentation fault: a store into a page that may only be read.
void crash_now() {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// The number of frames of the report's header, -1 when the header is not there.
int stack_trace_frames(const std::string& log, std::string& rest) {
    const std::string header = "SIGSEGV: segmentation violation\nStack trace (";
    size_t at = log.find(header);
    if (at == std::string::npos) return -1;
    const char* digits = log.c_str() + at + header.size();
    char* end = nullptr;
    long frames = strtol(digits, &end, 10);
    const std::string tail = " frames):\n";
    if (end == digits || std::string(end).compare(0, tail.size(), tail) != 0) return -1;
    rest = std::string(end + tail.size());
    return static_cast<int>(frames);
}

}  // namespace

TEST(Diagnostics, CrashPrintsTheSignalAStackTraceAndEndsWith193) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 193", run_child(slot.path(), [] {
                  zarvo_init_diagnostics(DIAG_DEFAULTS);
                  crash_now();
              }));
    std::string log = slot.read("stderr.txt");
    std::string after;
    int frames = stack_trace_frames(log, after);
    ASSERT_GT(frames, 2) << log;
    EXPECT_LE(frames, 64);
    size_t end = after.find("\nExiting...\n");
    ASSERT_NE(std::string::npos, end) << log;
    // One line per frame, then where the program was loaded, so that a bare frame address
    // (a static program prints no symbols) can be told as an offset into the program.
    const std::string load_line = "Program loaded at 0x";
    size_t load = after.rfind(load_line, end);
    ASSERT_NE(std::string::npos, load) << log;
    EXPECT_EQ(frames, std::count(after.begin(), after.begin() + load, '\n')) << "one line per frame:\n"
                                                                             << after;
    EXPECT_EQ(after.find('\n', load) + 1, end) << "the load address ends the trace:\n" << after;
    unsigned long long loaded = strtoull(after.c_str() + load + load_line.size(), nullptr, 16);
    // This test program is linked dynamically, so its own frames also show their offsets
    // ("runtime_tests(+0x61d9d)[0x55740cd78d9d]"): the load address must turn each address into
    // its offset. Frames of shared libraries have load addresses of their own.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const char* name = strrchr(self, '/');
    const std::string offset_mark = std::string(name ? name + 1 : self) + "(+0x";
    size_t frame = after.find(offset_mark);
    ASSERT_LT(frame, load) << "no frame of " << self << ":\n" << after;
    char* rest = nullptr;
    unsigned long long offset = strtoull(after.c_str() + frame + offset_mark.size(), &rest, 16);
    ASSERT_EQ(0, strncmp(rest, ")[0x", 4)) << after;
    unsigned long long address = strtoull(rest + 4, nullptr, 16);
    EXPECT_EQ(offset, address - loaded) << after;
}

TEST(Diagnostics, CrashAfterTheExitPathStartedEndsWithItsStatus) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 7", run_child(slot.path(), [] {
                  zarvo_init_diagnostics(DIAG_DEFAULTS);
                  atexit(crash_now);
                  zarvo_exit(7);
              }));
    EXPECT_TRUE(contains(slot.read("stderr.txt"), "SIGSEGV: segmentation violation\n"));
}

TEST(Diagnostics, BrokenPipeIsReportedAndTheProcessGoesOn) {
    const struct {
        bool ignored_before;
        const char* line;
    } cases[] = {{false, "SIGPIPE: write on a pipe with no reader\n"}, {true, nullptr}};
    for (const auto& c : cases) {
        SCRATCH_SLOT slot;
        EXPECT_EQ("exit 0", run_child(slot.path(), [&c] {
                      if (c.ignored_before) signal(SIGPIPE, SIG_IGN);
                      zarvo_init_diagnostics(DIAG_DEFAULTS);
                      int ends[2];
                      child_check(pipe(ends) == 0, "pipe");
                      close(ends[0]);
                      errno = 0;
                      child_check(write(ends[1], "x", 1) == -1 && errno == EPIPE, "EPIPE");
                  }));
        std::string log = slot.read("stderr.txt");
        if (c.line) {
            EXPECT_EQ(c.line, log);
        } else {
            EXPECT_FALSE(contains(log, "SIGPIPE")) << "an ignored signal stays ignored";
        }
    }
}

TEST(Diagnostics, StderrIsAppendedToTheExistingLog) {
    SCRATCH_SLOT slot;
    std::string earlier(5000, 'e');
    slot.write("stderr.txt", earlier);
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  child_check(zarvo_init_diagnostics(DIAG_DEFAULTS | DIAG_ARCHIVE_STDERR) == 0, "set up");
                  child_check(zarvo_init_diagnostics(DIAG_DEFAULTS) == -178, "only once");
                  fprintf(stderr, "later\n");
                  child_check(zarvo_trace("n=%d", 4) > 0, "trace written");
              }));
    std::string log = slot.read("stderr.txt");
    EXPECT_EQ(earlier, log.substr(0, 5000));
    EXPECT_EQ("later\n", log.substr(5000, 6));
    std::string trace = log.substr(5006);
    size_t text = trace.find("] TRACE: n=4\n");
    EXPECT_TRUE(trace[0] == '[' && text != std::string::npos && text > 1 && trace.find('\n') == text + 12 &&
                text + 13 == trace.size())
        << trace;
    EXPECT_EQ(earlier, slot.read("stderr.old"));
}

TEST(Diagnostics, ContradictoryFlagsAreRefusedAndNotRetried) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  child_check(zarvo_init_diagnostics(DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR) == -178,
                              "append and truncate");
                  child_check(zarvo_init_diagnostics(DIAG_DEFAULTS) == -178, "marked as set up");
              }));
    EXPECT_FALSE(slot.has("stderr.txt"));
}

TEST(Diagnostics, OversizedStderrIsMovedAsideAndRestarted) {
    SCRATCH_SLOT slot;
    EXPECT_EQ("exit 0", run_child(slot.path(), [] {
                  zarvo_init_diagnostics(DIAG_DEFAULTS);
                  zarvo_set_max_output_sizes(0, 10);
                  zarvo_trace("%s", "long enough to pass ten bytes");
                  child_check(zarvo_check_output_sizes() == 0, "rotated");
                  fprintf(stderr, "fresh\n");
              }));
    EXPECT_EQ("fresh\n", slot.read("stderr.txt"));
    EXPECT_TRUE(contains(slot.read("stderr.old"), "long enough"));
}
