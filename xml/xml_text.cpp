// Entity encoding of text written into XML records and its inverse.
#include "xml/xml_text.h"

#include <cstdlib>
#include <cstring>

void escape_xml_text(const char* in, char* out, int out_size) {
    if (!out || out_size <= 0) return;
    out[0] = 0;
    if (!in) return;
    // Stops once fewer than 8 bytes are left, so the longest reference
    // ("&#255;") and the NUL always fit.
    const int limit = out_size - 8;
    int pos = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; p++) {
        char piece[8];
        unsigned char byte = *p;
        if (byte == '<') {
            strcpy(piece, "&lt;");
        } else if (byte == '&') {
            strcpy(piece, "&amp;");
        } else if (byte >= 0x80 || byte == 9 || byte == 10 || byte == 13) {
            snprintf(piece, sizeof piece, "&#%d;", byte);
        } else if (byte >= 0x20) {
            piece[0] = static_cast<char>(byte);
            piece[1] = 0;
        } else {
            piece[0] = 0;  // other control bytes are dropped
        }
        int n = static_cast<int>(strlen(piece));
        // Only buffers smaller than 8 bytes can reach this; nothing may pass their end.
        if (pos + n >= out_size) break;
        memcpy(out + pos, piece, static_cast<size_t>(n));
        pos += n;
        if (pos > limit) break;
    }
    out[pos] = 0;
}

namespace {

struct NAMED_ENTITY {
    const char* text;
    char value;
};

const NAMED_ENTITY named_entities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

}  // namespace

void unescape_xml_text(char* text) {
    if (!text) return;
    char* in = text;
    char* out = text;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        bool decoded = false;
        for (const NAMED_ENTITY& entity : named_entities) {
            size_t n = strlen(entity.text);
            if (strncmp(in, entity.text, n) == 0) {
                *out++ = entity.value;
                in += n;
                decoded = true;
                break;
            }
        }
        if (decoded) continue;
        if (in[1] == '#') {
            char* digits_end = nullptr;
            long number = strtol(in + 2, &digits_end, 10);
            *out++ = static_cast<char>(number & 0xFF);
            char* semicolon = strchr(in + 2, ';');
            in = semicolon ? semicolon + 1 : digits_end;
            continue;
        }
        *out++ = *in++;
    }
    *out = 0;
}
