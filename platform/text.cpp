// Bounded copies, trimming and the parsers' time stamp.
#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

size_t copy_text_bounded(char* dst, const char* src, size_t size) {
    size_t n = strlen(src);
    if (size == 0) return n;
    size_t kept = n < size - 1 ? n : size - 1;
    memcpy(dst, src, kept);
    dst[kept] = 0;
    return n;
}

size_t append_text_bounded(char* dst, const char* src, size_t size) {
    size_t d = strlen(dst);
    size_t n = strlen(src);
    if (size != 0 && d < size - 1) {
        size_t room = size - d - 1;
        size_t kept = n < room ? n : room;
        memcpy(dst + d, src, kept);
        dst[d + kept] = 0;
    }
    return d + n;
}

namespace {

// ASCII white space only: bytes of 128 and above belong to the text even
// where the C library's locale would call them blanks.
bool is_ascii_space(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r');
}

}  // namespace

void trim_whitespace(char* text) {
    size_t start = 0;
    while (text[start] && is_ascii_space(text[start])) ++start;
    size_t len = strlen(text + start);
    memmove(text, text + start, len + 1);
    while (len > 0 && is_ascii_space(text[len - 1])) --len;
    text[len] = 0;
}

void trim_whitespace(std::string& text) {
    size_t start = 0;
    while (start < text.size() && is_ascii_space(text[start])) ++start;
    size_t end = text.size();
    while (end > start && is_ascii_space(text[end - 1])) --end;
    text = text.substr(start, end - start);
}

const char* time_to_string(double seconds_since_epoch) {
    static char buf[100];
    if (seconds_since_epoch == 0) {
        strcpy(buf, "---");
        return buf;
    }
    time_t t = static_cast<time_t>(seconds_since_epoch);
    struct tm local;
    if (!localtime_r(&t, &local) || strftime(buf, sizeof(buf), "%d-%b-%Y %H:%M:%S", &local) == 0) {
        // An unrepresentable time still gives a printable stamp.
        strcpy(buf, "---");
    }
    return buf;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
