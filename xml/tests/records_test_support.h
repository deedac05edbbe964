// Helpers for the client record tests: documents in unnamed temporary
// files, records written to text, and captured standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "xml/app_init_data.h"
#include "xml/xml_reader.h"
#include "tests/support/stderr_capture.h"

// Whole content of f from its start.
inline std::string read_all(FILE* f) {
    std::string text;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// An unnamed temporary file holding text, positioned at its start.
inline FILE* file_with(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

inline int parse_init_data_text(const std::string& text, APP_INIT_DATA& aid) {
    FILE* f = file_with(text);
    int retval = parse_init_data_file(f, aid);
    fclose(f);
    return retval;
}

inline std::string init_data_text(const APP_INIT_DATA& aid) {
    FILE* f = tmpfile();
    write_init_data(f, aid);
    std::string text = read_all(f);
    fclose(f);
    return text;
}

// What a record's write(TEXT_STREAM&, ...) prints, through a temporary file.
template <typename WRITE>
std::string written_text(WRITE write) {
    FILE* f = tmpfile();
    TEXT_STREAM out;
    out.attach_file(f);
    write(out);
    std::string text = read_all(f);
    fclose(f);
    return text;
}

// A reader over a memory text that stays alive with it; the start tag of
// the element under test is read already when the text begins with one.
struct ELEMENT_DOC {
    std::string text;
    TEXT_STREAM stream;
    XML_READER reader;
    explicit ELEMENT_DOC(const std::string& t) : text(t), reader(&stream) {
        stream.attach_text(text.c_str());
        reader.next_tag();
    }
};

// True when text is exactly message after the time stamp that starts the
// record parsers' messages, "%d-%b-%Y %H:%M:%S: " in local time.
inline bool is_stamped(const std::string& text, const std::string& message) {
    struct tm parts = {};
    const char* rest = strptime(text.c_str(), "%d-%b-%Y %H:%M:%S", &parts);
    if (!rest || rest - text.c_str() != 20 || strncmp(rest, ": ", 2) != 0) return false;
    return message == rest + 2;
}
