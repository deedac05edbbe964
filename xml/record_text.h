// Shared pieces of the client record readers and writers.
#pragma once
#include "xml/xml_reader.h"

// Longest text field of the client records (p_features, extensions) plus NUL.
constexpr int RECORD_TEXT_MAX = 1024;

// Writes "<indent><name>value</name>\n" with the value entity-encoded, so
// that every text reads back as it was, whatever characters it holds.
void write_text_element(TEXT_STREAM& out, const char* indent, const char* name, const char* value);

// read_text into a scratch buffer of the field's size, copied to the field
// only on success: a refused value leaves the field as it was.
bool read_text_field(XML_READER& xp, const char* name, char* field, int size);

// A decimal number at p (leading white space and a sign allowed), moving p
// past it; false, p unchanged, when there is none or it does not fit an int.
bool take_decimal_int(const char*& p, int& out);
