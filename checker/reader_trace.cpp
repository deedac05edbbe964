// The job reader reads a stdio file and logs to stderr. Both are swapped for
// streams of our own for the length of one reading: the file hands out one
// byte per read, so the number of bytes handed out tells where the reader
// stands when a log line is written.
#include "checker/reader_trace.h"

#include "driver/outside_numbers.h"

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

namespace {

// Runs `action` with stderr going to the trace's notes.
template <typename ACTION>
bool with_log_kept(TRACE& trace, ACTION action) {
    cookie_io_functions_t log = {nullptr, keep_log, nullptr, nullptr};
    FILE* log_file = fopencookie(&trace, "w", log);
    if (!log_file) return false;
    setvbuf(log_file, nullptr, _IONBF, 0);
    fflush(stderr);
    FILE* saved_stderr = stderr;
    stderr = log_file;
    action();
    stderr = saved_stderr;
    fclose(log_file);
    return true;
}

}  // namespace

std::vector<std::string> check_numbers_as_vmharbor_does(VBOX_JOB& job) {
    std::string nothing;
    std::vector<READER_NOTE> notes;
    TRACE trace;
    trace.bytes = &nothing;
    trace.notes = &notes;
    with_log_kept(trace, [&job] { check_job_numbers(job); });
    std::vector<std::string> lines;
    for (const READER_NOTE& note : notes) lines.push_back(note.text);
    return lines;
}

COMMAND_LINE command_line_as_vmharbor_reads(const std::vector<std::string>& arguments,
                                            std::vector<std::string>& lines) {
    std::vector<const char*> argv = {"vmharbor"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::string nothing;
    std::vector<READER_NOTE> notes;
    TRACE trace;
    trace.bytes = &nothing;
    trace.notes = &notes;
    COMMAND_LINE options;
    with_log_kept(trace,
                  [&] { options = parse_command_line(static_cast<int>(argv.size() - 1), argv.data()); });
    for (const READER_NOTE& note : notes) lines.push_back(note.text);
    return options;
}

READER_RUN run_job_reader(const std::string& bytes) {
    READER_RUN run;
    run.result = 0;
    TRACE trace;
    trace.bytes = &bytes;
    trace.notes = &run.notes;
    cookie_io_functions_t input = {read_one_byte, nullptr, nullptr, nullptr};
    FILE* file = fopencookie(&trace, "r", input);
    if (!file || !with_log_kept(trace, [&run, file] { run.result = run.job.parse_file(file); })) {
        if (file) fclose(file);
        run.result = -1;
        return run;
    }
    run.read_up_to = trace.taken;
    fclose(file);
    return run;
}
