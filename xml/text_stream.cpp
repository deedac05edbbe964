// TEXT_STREAM: one character source and sink over a FILE or memory.
#include "xml/xml_reader.h"

#include <cstdarg>
#include <cstring>

// Characters and lines are read from, and formatted text is written to, either a FILE or memory.
// An attached file takes precedence in every read and print. Memory input is a cursor that reading
// moves forward and unget_char moves back. Attached storage is neither copied nor freed, so it
// must outlive its use through the stream.
TEXT_STREAM::TEXT_STREAM() : out_buf(nullptr), out_size(0), in_text(nullptr), file(nullptr) {}

void TEXT_STREAM::attach_file(FILE* f) { file = f; }

void TEXT_STREAM::attach_text(const char* text) { in_text = text; }

void TEXT_STREAM::attach_buffer(char* buf, int size) {
    out_buf = buf;
    out_size = size;
    if (buf && size > 0) buf[0] = 0;
}

int TEXT_STREAM::get_char() {
    if (file) return fgetc(file);
    if (!in_text || *in_text == 0) return -1;
    // Memory bytes come out as signed chars, so 0xFF reads as the end.
    return static_cast<signed char>(*in_text++);
}

// Memory input ignores ch and steps back one byte, so call this only after get_char has returned a
// character.
void TEXT_STREAM::unget_char(int ch) {
    if (file) {
        ungetc(ch, file);
    } else if (in_text) {
        in_text--;
    }
}

char* TEXT_STREAM::get_line(char* buf, int len) {
    if (file) return fgets(buf, len, file);
    if (!in_text || !buf || len <= 0) return nullptr;
    const char* newline = strchr(in_text, '\n');
    if (!newline) return nullptr;
    size_t line_len = static_cast<size_t>(newline - in_text) + 1;
    size_t room = static_cast<size_t>(len) - 1;
    // A line that is too long is cut to len - 1 characters.
    size_t n = line_len < room ? line_len : room;
    memcpy(buf, in_text, n);
    buf[n] = 0;
    in_text = newline + 1;
    return buf;
}

int TEXT_STREAM::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = 0;
    if (file) {
        result = vfprintf(file, format, args);
    } else if (out_buf && out_size > 0) {
        // Each call appends after the text already in the buffer, which is why attach_buffer
        // empties it first.
        size_t used = strlen(out_buf);
        size_t room = static_cast<size_t>(out_size) > used ? static_cast<size_t>(out_size) - used : 0;
        result = vsnprintf(out_buf + used, room, format, args);
    }
    va_end(args);
    return result;
}
