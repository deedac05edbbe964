#include "xml/record_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "xml/xml_text.h"

void write_text_element(TEXT_STREAM& out, const char* indent, const char* name, const char* value) {
    // Each input byte becomes at most six ("&#255;"); the encoder stops
    // 8 bytes before the end of its buffer, so this holds any field whole.
    char encoded[RECORD_TEXT_MAX * 6 + 16];
    escape_xml_text(value, encoded, sizeof encoded);
    out.print("%s<%s>%s</%s>\n", indent, name, encoded, name);
}

bool read_text_field(XML_READER& xp, const char* name, char* field, int size) {
    if (size <= 0 || size > RECORD_TEXT_MAX) return false;
    char value[RECORD_TEXT_MAX];
    if (!xp.read_text(name, value, size)) return false;
    memcpy(field, value, strlen(value) + 1);
    return true;
}

bool take_decimal_int(const char*& p, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || errno || v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    p = end;
    return true;
}
