// The job reader reads a stdio file and logs to stderr. Both are swapped for
// streams of our own for the length of one reading: the file hands out one
// byte per read, so the number of bytes handed out tells where the reader
// stands when a log line is written.
#include "checker/reader_trace.h"

#include <cstdio>
#include <sys/types.h>

namespace {

struct TRACE {
    const std::string* bytes;
    size_t taken = 0;
    std::string line;
    size_t line_offset = 0;
    std::vector<READER_NOTE>* notes;
};

ssize_t read_one_byte(void* cookie, char* buf, size_t size) {
    TRACE& trace = *static_cast<TRACE*>(cookie);
    if (size == 0 || trace.taken >= trace.bytes->size()) return 0;
    buf[0] = (*trace.bytes)[trace.taken++];
    return 1;
}

// "<date> <time> (<pid>): message" keeps the message.
std::string without_prefix(const std::string& line) {
    size_t at = line.find("): ");
    return at == std::string::npos ? line : line.substr(at + 3);
}

ssize_t keep_log(void* cookie, const char* buf, size_t size) {
    TRACE& trace = *static_cast<TRACE*>(cookie);
    for (size_t i = 0; i < size; i++) {
        if (trace.line.empty()) trace.line_offset = trace.taken;
        if (buf[i] == '\n') {
            trace.notes->push_back({trace.line_offset, without_prefix(trace.line)});
            trace.line.clear();
        } else {
            trace.line += buf[i];
        }
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

READER_RUN run_job_reader(const std::string& bytes) {
    READER_RUN run;
    run.result = 0;
    TRACE trace;
    trace.bytes = &bytes;
    trace.notes = &run.notes;
    cookie_io_functions_t input = {read_one_byte, nullptr, nullptr, nullptr};
    cookie_io_functions_t log = {nullptr, keep_log, nullptr, nullptr};
    FILE* file = fopencookie(&trace, "r", input);
    FILE* log_file = fopencookie(&trace, "w", log);
    if (!file || !log_file) {
        if (file) fclose(file);
        if (log_file) fclose(log_file);
        run.result = -1;
        return run;
    }
    setvbuf(log_file, nullptr, _IONBF, 0);
    fflush(stderr);
    FILE* saved_stderr = stderr;
    stderr = log_file;
    run.result = run.job.parse_file(file);
    stderr = saved_stderr;
    fclose(log_file);
    fclose(file);
    return run;
}
