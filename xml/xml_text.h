// Entity encoding and decoding of XML text, and string-level look-ups of
// single values, for short messages and single lines read without a reader.
#pragma once

#include <cstdio>
#include <string>

// Encodes '<', '&', control characters and bytes >= 0x80 as entities;
// other control bytes are dropped.  The output is always NUL-terminated
// and a text that does not fit loses its tail.
void escape_xml_text(const char* in, char* out, int out_size);
// Decodes &lt; &gt; &quot; &apos; &amp; and decimal &#N; in place.
void unescape_xml_text(char* text);

// Value after the opening tag (written with '<' and '>') up to the next
// '<', trimmed and decoded.  False when the tag or the '<' is missing.
bool find_tag_value(const char* text, const char* opening_tag, char* out, int out_size);
bool find_tag_value(const char* text, const char* opening_tag, std::string& out);
// <name/> (or <name />) gives true; <name>N gives N != 0.
bool find_tag_flag(const char* text, const char* name, bool& out);
// Text between the two double quotes after the first occurrence of
// attribute_name; out is empty when not found.
void find_attribute_value(const char* text, const char* attribute_name, char* out, int out_size);

// Copies a whole element as raw lines from where a reader left the file
// (just after its opening tag).  On 0 out is a heap string the caller
// frees; -101 (malloc() failed) or -112 (no end tag) hand nothing over.
int copy_element_lines(FILE* f, const char* name, char*& out);
