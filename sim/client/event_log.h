#pragma once
// The client's event log: one line per event, "<seconds> <source> <text>", with the text
// escaped so that every event stays on one line (format in README.md).

#include <cstdio>
#include <string>

// Backslash, line feed, carriage return and tab as \\ \n \r \t.
std::string escape_log_text(const std::string& text);

class EVENT_LOG {
public:
    EVENT_LOG();
    ~EVENT_LOG();
    EVENT_LOG(const EVENT_LOG&) = delete;
    EVENT_LOG& operator=(const EVENT_LOG&) = delete;

    // Appends to `path`. False when it cannot be opened.
    bool open(const std::string& path, bool echo);
    // A message of a channel (or "sent:<channel>"), escaped.
    void message(const std::string& source, const std::string& text);
    // "event <text>": the caller escapes free-text fields with escape_log_text.
    void event(const std::string& text);
    // Seconds since the log was created (the client's start).
    double seconds() const;

private:
    void line(const std::string& source, const std::string& text);

    FILE* file_ = nullptr;
    bool echo_ = false;
    double start_ = 0;
};
