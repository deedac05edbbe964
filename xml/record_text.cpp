#include "xml/record_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "xml/xml_text.h"

void write_text_element(TEXT_STREAM& out, const char* indent, const char* name, const char* value) {
    // Each input byte becomes at most six ("&#255;"); the encoder stops
    // 8 bytes before the end of its buffer, so this holds any field whole.
    char encoded[RECORD_ENCODED_MAX];
    escape_xml_text(value, encoded, sizeof encoded);
    out.print("%s<%s>%s</%s>\n", indent, name, encoded, name);
}

bool read_text_field(XML_READER& xp, const char* name, char* field, int size, void (*on_store)(char*)) {
    if (size <= 0 || size > RECORD_TEXT_MAX) return false;
    // The budget is that of the encoded text, which the writers make up to
    // six times longer than the value: what counts is that the decoded
    // value fits the field.
    char value[RECORD_ENCODED_MAX];
    if (!xp.read_text(name, value, sizeof value)) return false;
    size_t length = strlen(value);
    // A value too long for its field is refused, but its element is
    // consumed whole: nothing is left to skip.
    if (length >= static_cast<size_t>(size)) return true;
    memcpy(field, value, length + 1);
    if (on_store) on_store(field);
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
