#include "sim/client/event_log.h"

#include <ctime>

namespace {

double monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

std::string escape_log_text(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

EVENT_LOG::EVENT_LOG() : start_(monotonic_seconds()) {}

EVENT_LOG::~EVENT_LOG() {
    if (file_) fclose(file_);
}

bool EVENT_LOG::open(const std::string& path, bool echo) {
    if (file_) fclose(file_);
    file_ = fopen(path.c_str(), "ae");
    echo_ = echo;
    return file_ != nullptr;
}

double EVENT_LOG::seconds() const { return monotonic_seconds() - start_; }

void EVENT_LOG::message(const std::string& source, const std::string& text) {
    line(source, escape_log_text(text));
}

void EVENT_LOG::event(const std::string& text) { line("event", text); }

void EVENT_LOG::line(const std::string& source, const std::string& text) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%.3f", seconds());
    if (file_) {
        fprintf(file_, "%s %s %s\n", stamp, source.c_str(), text.c_str());
        fflush(file_);
    }
    if (echo_) {
        printf("%s %s %s\n", stamp, source.c_str(), text.c_str());
        fflush(stdout);
    }
}
