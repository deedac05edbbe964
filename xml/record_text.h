// Shared pieces of the client record readers and writers.
#pragma once
#include "xml/xml_reader.h"

// Longest text field of the client records (p_features, extensions) plus NUL.
constexpr int RECORD_TEXT_MAX = 1024;
// Room for such a text entity-encoded: each byte becomes at most six
// ("&#255;"), and the encoder stops 8 bytes before the end of its buffer.
constexpr int RECORD_ENCODED_MAX = RECORD_TEXT_MAX * 6 + 16;

// Writes "<indent><name>value</name>\n" with the value entity-encoded, so
// that every text reads back as it was, whatever characters it holds.
void write_text_element(TEXT_STREAM& out, const char* indent, const char* name, const char* value);

// read_text into a scratch buffer, copied to the field (and then passed to
// on_store) only when the decoded value fits: a refused value leaves the
// field as it was.  True when the element was consumed, also when its
// value was too long; false when the tag is not name or the element is
// malformed (the caller then skips its remainder).
bool read_text_field(XML_READER& xp, const char* name, char* field, int size,
                     void (*on_store)(char*) = nullptr);

// A decimal number at p (leading white space and a sign allowed), moving p
// past it; false, p unchanged, when there is none or it does not fit an int.
bool take_decimal_int(const char*& p, int& out);
